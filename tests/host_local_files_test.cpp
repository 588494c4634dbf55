// What the local-file scheme serves (the allow-list), and Range requests.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/local_files.hpp"
#include "test_util.hpp"

namespace vellumo::host {
namespace {

using nlohmann::json;

// A folder of pictures the tests choose from, and one the user never reached.
class Admission : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(pics);
        std::filesystem::create_directory(other);
        for (const char* name : {"a.png", "b.jpg", "notes.txt"})
            test::write_text(pics + "/" + name, "pixels");
        test::write_text(other + "/secret.png", "pixels");
    }
    test::TempDir dir;
    const std::string pics = dir / "pics";
    const std::string other = dir / "other";
    FileAllowList list;
};

TEST_F(Admission, OnlyWhatTheUserReachedIsServed) {
    // A file chosen in the dialog, with its folder.
    EXPECT_TRUE(list.admit_chosen(pics + "/a.png"));
    EXPECT_TRUE(list.allows(pics + "/a.png"));
    EXPECT_FALSE(list.allows(pics + "/b.jpg"));

    // Answers a page script can steer by its arguments admit nothing by themselves.
    list.admit_from_command("get_image_info", R"({"path":")" + other + R"(/secret.png"})",
                            json{{"path", other + "/secret.png"}, {"width", 3}});
    list.admit_from_command("get_folder_images", R"({"folder":")" + other + R"("})",
                            json::array({json{{"path", other + "/secret.png"}}}));
    EXPECT_FALSE(list.allows(other + "/secret.png"));
    // A listing naming a path outside the folder it lists admits nothing either.
    list.admit_from_command("get_folder_images", R"({"folder":")" + pics + R"("})",
                            json::array({json{{"path", other + "/secret.png"}}}));
    EXPECT_FALSE(list.allows(other + "/secret.png"));

    // The listing of the chosen file's folder admits its images ("/" at the end or not).
    list.admit_from_command("get_folder_images", R"({"folder":")" + pics + R"(/"})",
                            json::array({json{{"path", pics + "/b.jpg"}}, json{{"path", pics + "/a.png"}}}));
    EXPECT_TRUE(list.allows(pics + "/b.jpg"));

    // Only image files, only absolute paths, exact names.
    EXPECT_FALSE(list.admit_chosen(pics + "/notes.txt"));
    EXPECT_FALSE(list.admit_chosen("relative.png"));
    EXPECT_FALSE(list.admit_chosen(pics + "/missing.png"));
    EXPECT_FALSE(list.admit_chosen(pics));
    EXPECT_FALSE(list.allows(pics + "/A.png"));

    // A dropped folder may be listed; a dropped file admits its folder even when it is no picture itself.
    list.admit_dropped(other);
    list.admit_from_command("get_folder_images", R"({"folder":")" + other + R"("})",
                            json::array({json{{"path", other + "/secret.png"}}}));
    EXPECT_TRUE(list.allows(other + "/secret.png"));
}

// Commands from a window name only paths the user chose: a chosen or dropped file, or anything below the
// folder of one or a dropped folder (results in a subfolder, say); nothing else, however it is spelled.
TEST_F(Admission, CommandsReachOnlyWhatTheUserChose) {
    ASSERT_TRUE(list.admit_chosen(pics + "/a.png"));
    struct Case {
        json args;
        bool allowed;
    };
    const Case cases[] = {
        {{{"path", pics + "/a.png"}}, true},
        {{{"path", pics + "/b.jpg"}}, true},  // beside the chosen file
        {{{"folder", pics}}, true},
        {{{"folder", pics + "/"}}, true},
        {{{"path", pics + "/crp_pics/a.png"}}, true},  // below the folder
        {{{"path", other + "/secret.png"}}, false},
        {{{"path", "/etc/passwd"}}, false},
        {{{"path", pics + "/../other/secret.png"}}, false},
        {{{"path", pics + "/./a.png"}}, false},
        {{{"path", "relative.png"}}, false},
        {{{"folder", dir.path()}}, false},      // the chosen folder's parent
        {{{"path", pics + "x/a.png"}}, false},  // a sibling whose name starts alike
        {{{"basePath", pics + "/a.png"}, {"wmPath", other + "/secret.png"}}, false},
        {{{"save_path", other + "/all.pdf"}, {"tasks", json::array()}}, false},  // one PDF of many
        {{{"SomeNewFolder", other}}, false},  // a path argument added later is checked by its name
        {{{"task", {{"src_path", pics + "/a.png"}, {"save_path", "/tmp/out.png"}}}}, false},
        {{{"task", {{"src_path", pics + "/a.png"}, {"save_path", pics + "/out.png"}}}}, true},
        {{{"tasks", json::array({{{"src_path", pics + "/a.png"}, {"save_path", ""}},
                                 {{"base_path", pics + "/b.jpg"}, {"wm_path", other + "/secret.png"}}})},
          {"outputFolder", ""}},
         false},
        {{{"tasks", json::array({{{"src_path", pics + "/a.png"}, {"save_path", pics + "/o/a.png"}}})},
          {"outputFolder", pics + "/o"}},
         true},
        {{{"tasks", json::array()}, {"outputFolder", other}}, false},
        // Only what the command reads as a path: not a name in a list of other values.
        {{{"notes", json::array({{{"path", other}}})}, {"path", pics + "/a.png"}}, true},
        {json::object(), true},  // no path at all (the last batch, say)
        {{{"path", other + std::string("/secret.png\0.txt", 15)}}, true},  // the command refuses it itself
    };
    for (const Case& c : cases) {
        auto r = list.check_command(c.args.dump());
        EXPECT_EQ(r.has_value(), c.allowed) << c.args.dump();
        if (!r) {
            EXPECT_TRUE(r.error().starts_with("Not allowed: ")) << r.error();
        }
    }
    EXPECT_EQ(list.check_command(R"({"path":"/etc/passwd"})").error(),
              "Not allowed: /etc/passwd is not a file or folder the user chose");
    EXPECT_TRUE(list.check_command("not json"));  // the command refuses it with its own text
    // A dropped folder opens its whole tree.
    list.admit_dropped(other);
    EXPECT_TRUE(list.check_command(json{{"path", other + "/secret.png"}}.dump()));
}

TEST_F(Admission, SwappedFilesServeNothing) {
    const std::string a = pics + "/a.png";
    struct Case {
        const char* name;
        void (*swap)(const std::string& path, const std::string& elsewhere);
        int status;
    } cases[] = {
        {"unchanged", [](const std::string&, const std::string&) {}, 0},
        {"a link to another file",
         [](const std::string& p, const std::string& elsewhere) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(elsewhere, p);
         },
         403},
        {"a FIFO",
         [](const std::string& p, const std::string&) {
             std::filesystem::remove(p);
             ::mkfifo(p.c_str(), 0600);
         },
         404},
        {"a folder",
         [](const std::string& p, const std::string&) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         },
         404},
        {"another file under the same name",
         [](const std::string& p, const std::string& elsewhere) {
             std::filesystem::remove(p);
             ::link(elsewhere.c_str(), p.c_str());
         },
         403},
        {"removed", [](const std::string& p, const std::string&) { std::filesystem::remove(p); }, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(a);
        test::write_text(a, "pixels");
        ASSERT_TRUE(list.admit_chosen(a));
        c.swap(a, other + "/secret.png");
        auto admitted = list.find(a);
        ASSERT_TRUE(admitted);
        auto opened = open_admitted(*admitted, a);
        if (c.status == 0) {
            ASSERT_TRUE(opened) << opened.error().text;
            EXPECT_EQ(opened->size, 6u);
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().status, c.status) << opened.error().text;
        }
    }
}

TEST_F(Admission, AFileRewrittenInPlaceByACommandStaysServed) {
    const std::string a = pics + "/a.png";
    ASSERT_TRUE(list.admit_chosen(a));
    // The crop replaces the file through a rename: a new inode under the chosen name.
    test::write_text(pics + "/.a.png.tmp", "cropped");
    std::filesystem::rename(pics + "/.a.png.tmp", a);
    EXPECT_FALSE(open_admitted(*list.find(a), a));
    list.admit_from_command(
        "crop_single",
        R"({"task":{"src_path":")" + a + R"(","save_path":")" + a + R"("},"keepOriginal":false})", a);
    auto opened = open_admitted(*list.find(a), a);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->size, 7u);
    // A write command's save path that was never admitted stays unadmitted.
    list.admit_from_command("crop_bulk", R"({"tasks":[{"save_path":")" + other + R"(/secret.png"}]})", 1);
    EXPECT_FALSE(list.allows(other + "/secret.png"));
}

TEST_F(Admission, AnUndoRenewsTheFilesItPutBackAndAdmitsNothingNew) {
    const std::string a = pics + "/a.png", b = pics + "/b.jpg";
    ASSERT_TRUE(list.admit_chosen(a));
    ASSERT_TRUE(list.admit_chosen(b));
    // The original comes back from the Trash: another inode under the chosen name.
    test::write_text(pics + "/restored", "original");
    std::filesystem::rename(pics + "/restored", a);
    // b's place now holds a link elsewhere: a renewal must not let it serve.
    std::filesystem::remove(b);
    std::filesystem::create_symlink(other + "/secret.png", b);
    EXPECT_FALSE(open_admitted(*list.find(a), a));
    list.admit_from_command("undo_last_batch", "{}", 1);
    auto opened = open_admitted(*list.find(a), a);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->size, 8u);
    EXPECT_FALSE(open_admitted(*list.find(b), b));
    EXPECT_FALSE(list.allows(other + "/secret.png"));
}

TEST_F(Admission, FilesTooLargeForAnyImageAreRefused) {
    const std::string big = pics + "/big.png";
    test::write_text(big, "\x89PNG");
    ASSERT_EQ(::truncate(big.c_str(), 2ll << 30), 0);
    ASSERT_TRUE(list.admit_chosen(big));
    auto opened = open_admitted(*list.find(big), big);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().status, 403);
    EXPECT_TRUE(opened.error().text.starts_with("The file is too large")) << opened.error().text;
}

TEST(HostLocalFiles, ImageContentTypes) {
    const std::pair<const char*, const char*> served[] = {
        {"/a/b.PNG", "image/png"},
        {"/a/b.jpg", "image/jpeg"},
        {"/a/b.jpeg", "image/jpeg"},
        {"/a/b.jpe", "image/jpeg"},
        {"/a/b.jfif", "image/jpeg"},
        {"/a/b.gif", "image/gif"},
        {"/a/b.webp", "image/webp"},
        {"/a/b.bmp", "image/bmp"},
        {"/a/b.ico", "image/x-icon"},
        {"/a/b.tif", "image/tiff"},
        {"/a/b.TIFF", "image/tiff"},
        {"/a/b.tga", "image/x-tga"},
        {"/a/b.qoi", "image/qoi"},
        {"/a/b.pnm", "image/x-portable-anymap"},
        {"/a/b.pbm", "image/x-portable-bitmap"},
        {"/a/b.pgm", "image/x-portable-graymap"},
        {"/a/b.ppm", "image/x-portable-pixmap"},
        {"/a/b.pam", "image/x-portable-arbitrarymap"},
        {"/a/b.hdr", "image/vnd.radiance"},
        {"/a/b.exr", "image/x-exr"},
        {"/a/b.dds", "image/vnd-ms.dds"},
        {"/a/b.ff", "image/x-farbfeld"},
        {"/a.d/.png", "image/png"},
        {"/a/IMG_0001.HEIC", "image/heic"},
        {"/a/b.heif", "image/heif"},
        {"/a/b.hif", "image/heif"},
        {"/a/b.avif", "image/avif"},
        {"/a/b.jxl", "image/jxl"},
    };
    for (const auto& [path, type] : served) EXPECT_EQ(image_content_type(path).value_or(""), type) << path;
    // No codec reads XPM; SVG can carry scripts.
    for (const char* path : {"/a/b.html", "/a/b", "/a/b.xpm", "/a/b.svg", "/a.png/b"})
        EXPECT_FALSE(image_content_type(path)) << path;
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
