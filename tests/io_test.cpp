#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "imaging/io.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_text;

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<std::uint8_t> kBytes = {1, 2, 3, 4, 5};

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir t;
    EXPECT_EQ(read_file(t.path()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(t / "missing").error(), "No such file or directory (os error 2)");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    auto fifo = read_file(t / "fifo");  // would block forever if opened as a plain reader
    ASSERT_FALSE(fifo);
    EXPECT_FALSE(fifo.error().empty());
    EXPECT_FALSE(read_file("/dev/zero"));
}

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
    ASSERT_EQ(::chmod(t.path().c_str(), 0500), 0);
    auto r = write_file_atomic(t / "keep.txt", kBytes);
    ::chmod(t.path().c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(t / "keep.txt"),
              (std::vector<std::uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST(WriteFileAtomic, ReplacedFileKeepsItsPermissions) {
    TempDir t;
    write_text(t / "f.png", "x");
    ASSERT_EQ(::chmod((t / "f.png").c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomic(t / "f.png", kBytes));
    struct stat st {};
    ASSERT_EQ(::stat((t / "f.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace vellumo
