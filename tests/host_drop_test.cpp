// Dropped files: the file manager's URI list becomes the page's paths.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "host/drop_paths.hpp"
#include "test_util.hpp"

namespace vellumo::host {
namespace {

using Paths = std::vector<std::string>;

TEST(HostDrops, UriListToPaths) {
    struct Case {
        const char* list;
        Paths expected;
    } cases[] = {
        {"file:///home/me/a.png\r\nfile:///home/me/b.JPG\r\n", {"/home/me/a.png", "/home/me/b.JPG"}},
        {"file:///tmp/My%20Pictures/%231%20100%25.png",
         {"/tmp/My Pictures/#1 100%.png"}},  // no final newline
        {"file:///home/zo%C3%AB/%E5%86%99%E7%9C%9F.webp\n", {"/home/zoë/写真.webp"}},
        {"# a comment\r\n\r\nfile:///a.png\r\n", {"/a.png"}},
        {"file://localhost/srv/x.png\r\n", {"/srv/x.png"}},
        {"FILE:///upper/x.png\r\n", {"/upper/x.png"}},
        // Remote hosts, other schemes and malformed escapes are skipped; the rest keep their order.
        {"file:///c.png\r\nfile://server/share/d.png\r\nhttp://x/e.png\r\nfile:///bad%zz.png\r\nfile:///"
         "a.png\r\n",
         {"/c.png", "/a.png"}},
        {"file:///folder/\r\n", {"/folder/"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.expected) << c.list;
}

// A drop takes the types the format table lists (as the dialog and folder listings do) and folders; the rest
// is only counted. The type is the extension's, as in a listing: the file's bytes are read when it is loaded.
TEST(HostDrops, SortedByTheFormatTable) {
    test::TempDir t;
    for (const char* f : {"a.png", "b.TIF", "c.gif", "notes.txt", "d.xpm", "e.apng"})
        test::write_text(t / f, "x");
    ::mkdir((t / "Holiday").c_str(), 0700);
    ::mkdir((t / "folder.png").c_str(), 0700);  // a folder, whatever its name says
    ::symlink((t / "a.png").c_str(), (t / "link.jpg").c_str());
    ::symlink((t / "Holiday").c_str(), (t / "to-holiday").c_str());
    ::mkfifo((t / "pipe.png").c_str(), 0600);
    const Paths dropped = {t / "notes.txt",   t / "a.png",    t / "Holiday",    t / "b.TIF",
                           t / "missing.png", t / "c.gif",    t / "d.xpm",      t / "e.apng",
                           t / "folder.png",  t / "link.jpg", t / "to-holiday", t / "pipe.png",
                           "relative.png"};
    const DroppedPaths sorted = sort_dropped(dropped);
    EXPECT_EQ(sorted.images, (Paths{t / "a.png", t / "b.TIF", t / "c.gif", t / "link.jpg"}));
    EXPECT_EQ(sorted.folders, (Paths{t / "Holiday", t / "folder.png", t / "to-holiday"}));
    EXPECT_EQ(sorted.others, 6u);  // notes.txt, missing.png, d.xpm, e.apng, pipe.png, relative.png
}

}  // namespace
}  // namespace vellumo::host
#endif
