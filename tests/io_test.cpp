/*
 * These tests cover the file layer in imaging/io: error texts, reads that refuse anything but
 * regular files, atomic writes, copies, and clean-up of temporaries left by processes that have
 * ended. write_file_atomic returns the path it actually wrote. Under Existing::Keep that can be a
 * numbered sibling instead of the requested name. Most tests also list the folder afterwards,
 * because a write must leave no temporary beside its target, whether it succeeds or fails. Tests
 * that depend on permissions either branch on root, which ignores folder modes, or run their check
 * through test::as_plain_user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "imaging/io.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::names_in;
using test::read_bytes;
using test::TempDir;
using test::write_text;

const std::vector<std::uint8_t> kBytes = {1, 2, 3, 4, 5};

// The text is the system message followed by "(os error N)", where N is the errno value: 2 for
// ENOENT and 13 for EACCES here.
TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

// A directory, a missing path, a FIFO and a device are each refused with an error rather than
// read.
TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir t;
    EXPECT_EQ(read_file(t.path()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(t / "missing").error(), "No such file or directory (os error 2)");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    auto fifo = read_file(t / "fifo");  // would block forever if opened as a plain reader
    ASSERT_FALSE(fifo);
    EXPECT_FALSE(fifo.error().empty());
    // /dev/zero is a character device with endless content, so a read that did not check the file
    // type would never finish.
    EXPECT_FALSE(read_file("/dev/zero"));
}

// The folder "sub" does not exist yet, so the first write must create it. The second write, with
// different bytes, replaces the content.
TEST(WriteFileAtomic, WritesAndReplaces) {
    TempDir t;
    const std::string p = t / "sub/out.bin";
    auto r = write_file_atomic(p, kBytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, p);
    EXPECT_EQ(read_bytes(p), kBytes);
    const std::vector<std::uint8_t> other = {9, 9};
    ASSERT_TRUE(write_file_atomic(p, other));
    EXPECT_EQ(read_bytes(p), other);
    EXPECT_EQ(names_in(t / "sub"), std::vector<std::string>{"out.bin"});  // no temporary left
}

// With photo.jpg present, Keep writes the new bytes to photo_1.jpg, with the number put before the
// extension. The returned path names that file, and the old file stays untouched.
TEST(WriteFileAtomic, KeepModeNeverReplacesAnExistingFile) {
    TempDir t;
    write_text(t / "photo.jpg", "old");
    auto r = write_file_atomic(t / "photo.jpg", kBytes, Existing::Keep);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, t / "photo_1.jpg");
    EXPECT_EQ(read_bytes(t / "photo.jpg"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(read_bytes(t / "photo_1.jpg"), kBytes);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"photo.jpg", "photo_1.jpg"}));
}

// Two ways to make the write fail: as root, a destination that is a non-empty folder; as anyone
// else, a folder of mode 0500 where no temporary can be created.
TEST(WriteFileAtomic, FailureLeavesTheOldFileAndNoTemporary) {
    if (::geteuid() == 0) {
        // Root ignores folder permissions; a destination that is a folder fails the rename instead.
        TempDir t;
        ASSERT_EQ(::mkdir((t / "taken").c_str(), 0755), 0);
        write_text(t / "taken/inside", "x");
        auto r = write_file_atomic(t / "taken", kBytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"taken"});
        return;
    }
    TempDir t;
    write_text(t / "keep.txt", "precious");
    // Mode 0500 lets the owner list the folder but not create entries in it. The mode is restored
    // before any ASSERT, since a failing ASSERT returns early and would leave the folder locked.
    ASSERT_EQ(::chmod(t.path().c_str(), 0500), 0);
    auto r = write_file_atomic(t / "keep.txt", kBytes);
    ::chmod(t.path().c_str(), 0700);
    ASSERT_FALSE(r);
    // The error is the folder's refusal, and keep.txt still holds its eight original bytes.
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(t / "keep.txt"),
              (std::vector<std::uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

// The new bytes arrive through a separate file, so this checks that the old 0640 mode is carried
// over rather than the new file's default mode.
TEST(WriteFileAtomic, ReplacedFileKeepsItsPermissions) {
    TempDir t;
    write_text(t / "f.png", "x");
    ASSERT_EQ(::chmod((t / "f.png").c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomic(t / "f.png", kBytes));
    struct stat st {};
    ASSERT_EQ(::stat((t / "f.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Mode 0444 sits in a writable folder. The check runs as a plain user because root would bypass
// the file's mode. Size 9 is the length of "protected", proving the original is intact, and no
// temporary remains.
TEST(WriteFileAtomic, RefusesToReplaceAFileTheUserCannotWrite) {
    TempDir t;
    write_text(t / "ro.jpg", "protected");
    ASSERT_EQ(::chmod((t / "ro.jpg").c_str(), 0444), 0);
    // The folder is writable: only the file's own mode says no, which a rename alone would ignore.
    const bool refused = test::as_plain_user({t.path(), t / "ro.jpg"}, [&] {
        auto r = write_file_atomic(t / "ro.jpg", kBytes);
        return !r && r.error() == "Permission denied (os error 13)" && read_bytes(t / "ro.jpg").size() == 9 &&
               names_in(t.path()) == std::vector<std::string>{"ro.jpg"};
    });
    EXPECT_TRUE(refused);
    // Writing beside it is still allowed.
    EXPECT_TRUE(test::as_plain_user(
        {}, [&] { return write_file_atomic(t / "ro.jpg", kBytes, Existing::Keep).has_value(); }));
}

// Only regular files named ".vellumo-<pid>-<16 hex digits>.<name>.tmp" are removed, and only when
// their pid names no live process. This process's own file and pid 1's file are kept.
TEST(Temporaries, CarryTheProcessIdAndLeftoversOfGoneProcessesAreRemoved) {
    TempDir t;
    // A process that has ended: its id is free (for now).
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string leftover = ".vellumo-" + std::to_string(gone) + "-0123456789abcdef.IMG_1.jpg.tmp";
    const std::string ours = ".vellumo-" + std::to_string(::getpid()) + "-0123456789abcdef.IMG_2.jpg.tmp";
    const std::string live = ".vellumo-1-fedcba9876543210.IMG_3.jpg.tmp";  // init never ends
    // Each name breaks exactly one part of the pattern, as its comment says, so each must survive
    // the clean-up.
    const std::vector<std::string> not_ours = {
        ".vellumo-" + std::to_string(gone) + "-0123456789abcdeX.a.tmp",  // not hex
        ".vellumo-" + std::to_string(gone) + "-0123456789abcdef.a.txt",  // not .tmp
        "vellumo-" + std::to_string(gone) + "-0123456789abcdef.a.tmp",   // not hidden
        ".vellumo--0123456789abcdef.a.tmp",                              // no process
        "photo.jpg"};
    for (const auto& n : not_ours) write_text(t / n, "x");
    for (const auto& n : {leftover, ours, live}) write_text(t / n, "x");
    // A folder that matches the pattern with the ended pid must also survive, since only files are
    // removed.
    ASSERT_EQ(::mkdir((t / (".vellumo-" + std::to_string(gone) + "-0123456789abcdef.d.tmp")).c_str(), 0700),
              0);

    remove_stale_temporaries(t.path());
    auto expected = not_ours;
    expected.push_back(ours);
    expected.push_back(live);
    expected.push_back(".vellumo-" + std::to_string(gone) + "-0123456789abcdef.d.tmp");  // a folder stays
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(t.path()), expected);
}

// With its last argument false, copy_file_atomic refuses an existing destination; with true, it
// replaces it.
TEST(CopyFileAtomic, CopiesBytesModeAndTimesAndRefusesToReplaceUnlessAsked) {
    TempDir t;
    write_text(t / "a", "original bytes");
    ASSERT_EQ(::chmod((t / "a").c_str(), 0640), 0);
    // times[0] is the access time and times[1] the modification time. The 500 nanoseconds check
    // that the copy keeps sub-second precision.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "a").c_str(), times, 0), 0);
    ASSERT_TRUE(copy_file_atomic(t / "a", t / "b", false));
    EXPECT_EQ(read_bytes(t / "b"), read_bytes(t / "a"));
    struct stat st {};
    ASSERT_EQ(::stat((t / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);

    write_text(t / "c", "other");
    auto refused = copy_file_atomic(t / "a", t / "c", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "File exists (os error 17)");
    // Five is the length of "other", so the refused copy left c as it was.
    EXPECT_EQ(read_bytes(t / "c").size(), 5u);
    ASSERT_TRUE(copy_file_atomic(t / "a", t / "c", true));
    EXPECT_EQ(read_bytes(t / "c"), read_bytes(t / "a"));
    // Three names only, so neither copy left a temporary behind.
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace vellumo
