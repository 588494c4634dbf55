// Dropped files: the file manager's URI list becomes the page's paths.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include "host/drop_paths.hpp"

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

}  // namespace
}  // namespace vellumo::host
#endif
