// What the local-file scheme serves (the allow-list), and Range requests.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include "host/local_files.hpp"

namespace vellumo::host {
namespace {

using nlohmann::json;

TEST(HostLocalFiles, OnlyImagesTheUserReachedAreServed) {
    FileAllowList list;
    list.admit_from_answer("open_file_dialog", "/home/me/a b.PNG");
    list.admit_from_answer("get_image_info", json{{"path", "/pics/one.jpg"}, {"width", 3}});
    list.admit_from_answer("get_folder_images",
                           json::array({json{{"path", "/pics/x.webp"}}, json{{"path", "/pics/y.tiff"}}}));
    EXPECT_TRUE(list.allows("/home/me/a b.PNG"));
    EXPECT_TRUE(list.allows("/pics/one.jpg"));
    EXPECT_TRUE(list.allows("/pics/x.webp"));
    EXPECT_TRUE(list.allows("/pics/y.tiff"));

    // Paths a script merely names, or answers of other commands, admit nothing.
    list.admit_from_answer("get_crop_preview", "/pics/z.png");
    list.admit_from_answer("crop_single", "/pics/out.png");
    list.admit_from_answer("get_image_info", json{{"name", "/pics/n.png"}});
    EXPECT_FALSE(list.allows("/pics/z.png"));
    EXPECT_FALSE(list.allows("/pics/out.png"));
    EXPECT_FALSE(list.allows("/pics/n.png"));
    EXPECT_FALSE(list.allows("/pics/one.jpg.txt"));
    EXPECT_FALSE(list.allows("/pics"));

    // Only image files, only absolute paths.
    EXPECT_FALSE(list.admit("/etc/passwd"));
    EXPECT_FALSE(list.admit("/home/me/.ssh/id_rsa"));
    EXPECT_FALSE(list.admit("/tmp/drawing.svg"));
    EXPECT_FALSE(list.admit("relative.png"));
    EXPECT_FALSE(list.admit("/tmp/png"));
    EXPECT_FALSE(list.admit("/tmp/dir.png/file"));
    EXPECT_TRUE(list.admit("/tmp/Dropped.JPEG"));
    EXPECT_TRUE(list.allows("/tmp/Dropped.JPEG"));
    EXPECT_FALSE(list.allows("/tmp/dropped.jpeg"));  // exact path, no case folding
}

TEST(HostLocalFiles, ImageContentTypes) {
    EXPECT_EQ(image_content_type("/a/b.PNG").value_or(""), "image/png");
    EXPECT_EQ(image_content_type("/a/b.jpeg").value_or(""), "image/jpeg");
    EXPECT_EQ(image_content_type("/a/b.webp").value_or(""), "image/webp");
    EXPECT_FALSE(image_content_type("/a/b.html"));
    EXPECT_FALSE(image_content_type("/a/b"));
}

TEST(HostLocalFiles, RangeRequests) {
    struct Case {
        const char* header;
        std::uint64_t size;
        RangeKind kind;
        std::uint64_t first, last;
    } cases[] = {
        {"bytes=0-99", 1000, RangeKind::Satisfiable, 0, 99},
        {"bytes=100-", 1000, RangeKind::Satisfiable, 100, 999},
        {"bytes=-500", 1000, RangeKind::Satisfiable, 500, 999},
        {"bytes=-5000", 1000, RangeKind::Satisfiable, 0, 999},
        {"bytes=990-5000", 1000, RangeKind::Satisfiable, 990, 999},
        {"bytes=999-999", 1000, RangeKind::Satisfiable, 999, 999},
        {" bytes= 5-6 ", 1000, RangeKind::Satisfiable, 5, 6},
        {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=5-4", 1000, RangeKind::None, 0, 0},
        {"bytes=0-1,5-6", 1000, RangeKind::None, 0, 0},
        {"items=0-1", 1000, RangeKind::None, 0, 0},
        {"bytes=a-b", 1000, RangeKind::None, 0, 0},
        {"", 1000, RangeKind::None, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (c.kind == RangeKind::Satisfiable && r.kind == c.kind) {
            EXPECT_EQ(r.range.first, c.first) << c.header;
            EXPECT_EQ(r.range.last, c.last) << c.header;
        }
    }
}

}  // namespace
}  // namespace vellumo::host
#endif
