#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

#include "ops/trash.hpp"
#include "trash_test_util.hpp"

namespace vellumo {
namespace {

using test::bytes_of;
using test::PrivateHome;
using test::read_bytes;
using test::read_trashinfo;
using test::TempDir;
using test::write_text;

std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        if (::pclose(p) != 0) return "";
    }
    return out;
}

// gio prints a path's bytes beyond ASCII escaped as C does (é as \xc3\xa9, a backslash as \\).
std::string unescape(const std::string& printed) {
    std::string out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] == '\\' && i + 3 < printed.size() && printed[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(printed.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (printed[i] == '\\' && i + 1 < printed.size()) {
            out += printed[++i];
        } else {
            out += printed[i];
        }
    }
    return out;
}

// The original paths the desktop's own trash listing shows (GIO with its trash back end, on a private
// session bus); nullopt where that is not installed.
std::optional<std::set<std::string>> gio_trash_originals() {
    if (std::system("command -v gio >/dev/null && command -v dbus-run-session >/dev/null") != 0)
        return std::nullopt;
    const std::string out = run_output("dbus-run-session -- gio trash --list 2>/dev/null");
    if (out.empty()) return std::nullopt;
    std::set<std::string> originals;
    std::size_t at = 0;
    while (at < out.size()) {
        const auto end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (const auto tab = line.find('\t'); tab != std::string::npos)
            originals.insert(unescape(line.substr(tab + 1)));
    }
    return originals;
}

bool dates_near_now(const std::string& text) {
    std::tm tm{};
    if (!::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return false;
    tm.tm_isdst = -1;
    return std::abs(std::difftime(std::mktime(&tm), std::time(nullptr))) < 120;
}

TEST(Trash, HomeTrashFollowsTheLayoutTheDesktopReads) {
    PrivateHome home;
    const std::vector<std::string> names = {"IMG_1001.jpg", "a b%#?é.jpg", "IMG_1001.jpg"};
    std::vector<std::string> originals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string dir = home.dir / ("pics" + std::to_string(i));
        std::filesystem::create_directories(dir);
        originals.push_back(dir + "/" + names[i]);
        write_text(originals.back(), "photo " + std::to_string(i));
        auto e = reserve_in_trash(originals.back());
        ASSERT_TRUE(e) << e.error();
        ASSERT_TRUE(move_to_trash(*e));
    }
    // The same name twice: the second gets a name of its own in files/ and info/.
    const std::string t = home.trash();
    for (const char* n : {"IMG_1001.jpg", "a b%#?é.jpg", "IMG_1001_1.jpg"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(test::file_exists(t + "/files/" + n));
        EXPECT_TRUE(test::file_exists(t + "/info/" + n + ".trashinfo"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::set<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(t + "/info")) {
        const auto info = read_trashinfo(entry.path());
        ASSERT_TRUE(info) << entry.path() << " is not a valid .trashinfo";
        EXPECT_TRUE(dates_near_now(info->deletion_date)) << info->deletion_date;
        listed.insert(info->path);
        // The file beside it holds the original's bytes.
        const std::string stem = entry.path().stem();
        const auto i = std::find(originals.begin(), originals.end(), info->path) - originals.begin();
        ASSERT_LT(static_cast<std::size_t>(i), originals.size());
        EXPECT_EQ(read_bytes(t + "/files/" + stem), bytes_of("photo " + std::to_string(i)));
    }
    EXPECT_EQ(listed, std::set<std::string>(originals.begin(), originals.end()));
    if (auto gio = gio_trash_originals())
        EXPECT_EQ(*gio, listed);
    else
        std::printf("gio trash --list is not available here: checked by our own reader only\n");
}

TEST(Trash, KeptCopyLetsTheResultTakeThePlaceAndCanBeWithdrawn) {
    PrivateHome home;
    const std::string photo = home.dir / "photo.jpg";
    write_text(photo, "original");
    auto e = reserve_in_trash(photo);
    ASSERT_TRUE(e) << e.error();
    ASSERT_TRUE(keep_copy_in_trash(*e));
    EXPECT_TRUE(same_file(photo, e->file));
    EXPECT_EQ(read_bytes(photo), read_bytes(e->file));
    // Withdrawn while the original is still in place: the trash is as before.
    withdraw_from_trash(*e);
    EXPECT_FALSE(test::file_exists(e->file));
    EXPECT_FALSE(test::file_exists(e->info));
    EXPECT_EQ(read_bytes(photo), bytes_of("original"));

    // Kept again, then replaced by a result: the trash holds the only copy and a withdrawal leaves it.
    e = reserve_in_trash(photo);
    ASSERT_TRUE(e && keep_copy_in_trash(*e));
    write_text(home.dir / "result", "result");
    ASSERT_EQ(::rename((home.dir / "result").c_str(), photo.c_str()), 0);
    withdraw_from_trash(*e);
    EXPECT_TRUE(test::file_exists(e->file));
    EXPECT_TRUE(test::file_exists(e->info));

    // Restoring without replacing refuses the occupied place; replacing puts the original back.
    auto refused = restore_from_trash(*e, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Another file now has the original's name");
    ASSERT_TRUE(restore_from_trash(*e, true));
    EXPECT_EQ(read_bytes(photo), bytes_of("original"));
    EXPECT_FALSE(test::file_exists(e->info));
    EXPECT_FALSE(restore_from_trash(*e, true));  // nothing left to restore
}

// A file on another file system than the home trash goes to the trash at the top of its own file system,
// with its path relative to that top directory. /dev/shm is a separate tmpfs on most Linux systems.
TEST(Trash, OtherFileSystemsUseTheirTopDirectoryTrash) {
    PrivateHome home;
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable second file system at /dev/shm";
    TempDir scratch;  // only for a unique name
    const std::string name =
        "vellumo-trash-test-" + std::filesystem::path(scratch.path()).filename().string();
    const std::string dir = "/dev/shm/" + name;
    std::filesystem::create_directories(dir);
    const std::string photo = dir + "/photo.jpg";
    write_text(photo, "on tmpfs");
    const std::string top_trash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    const bool trash_was_there = test::file_exists(top_trash);

    auto e = reserve_in_trash(photo);
    ASSERT_TRUE(e) << e.error();
    ASSERT_TRUE(move_to_trash(*e));
    EXPECT_EQ(e->file.rfind(top_trash + "/files/", 0), 0u) << e->file;
    const auto info = read_trashinfo(e->info);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, name + "/photo.jpg");
    EXPECT_FALSE(test::file_exists(photo));
    EXPECT_FALSE(test::file_exists(home.trash() + "/files/photo.jpg"));
    ASSERT_TRUE(restore_from_trash(*e, false));
    EXPECT_EQ(read_bytes(photo), bytes_of("on tmpfs"));

    std::filesystem::remove_all(dir);
    if (!trash_was_there) std::filesystem::remove_all(top_trash);
}

TEST(Trash, PathsArePercentEncodedAsUrlsAre) {
    EXPECT_EQ(percent_encode_path("/home/me/IMG_1001.jpg"), "/home/me/IMG_1001.jpg");
    EXPECT_EQ(percent_encode_path("/a b/100%#?.jpg"), "/a%20b/100%25%23%3F.jpg");
    EXPECT_EQ(percent_encode_path("/é"), "/%C3%A9");
    EXPECT_EQ(percent_encode_path(std::string("/\xff\n", 3)), "/%FF%0A");
    EXPECT_EQ(test::percent_decode(percent_encode_path("/x y/é%.png")), "/x y/é%.png");
}

}  // namespace
}  // namespace vellumo
