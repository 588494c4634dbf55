#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::names_in;
using test::TempDir;

TEST(SaveImage, SourceExtensionChoosesBetweenJpegAndTheGenericWriter) {
    TempDir t;
    const Image rgba = test::pattern(16, 8, Layout::Rgba8);
    struct Case {
        const char* source;
        const char* dest;
        Layout read_back;
    };
    const Case cases[] = {
        {"/in/photo.jpg", "a.jpg", Layout::Rgb8},  // alpha dropped
        {"/in/photo.JPEG", "b.jpeg", Layout::Rgb8}, {"/in/scan.png", "c.png", Layout::Rgba8},  // alpha kept
        {"/in/noext", "d.png", Layout::Rgba8},     // no extension: generic
        {"/in/photo.jpg", "e.png", Layout::Rgb8},  // JPEG bytes whatever the name says
        {"/in/scan.png", "f.webp", Layout::Rgba8},  {"/in/scan.png", "g.tiff", Layout::Rgba8},
        {"/in/scan.png", "h.qoi", Layout::Rgba8},   {"/in/scan.png", "i.bmp", Layout::Rgba8},
        {"/in/scan.png", "j.ff", Layout::Rgba16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        auto r = save_image(rgba, c.source, t / c.dest);
        ASSERT_TRUE(r) << r.error();
        auto back = open_image(t / c.dest);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width(), 16u);
        EXPECT_EQ(back->layout(), c.read_back);
    }
}

TEST(SaveImage, UnknownDestinationExtensionFailsAndWritesNothing) {
    TempDir t;
    const Image img = test::pattern(4, 4, Layout::Rgb8);
    auto r = save_image(img, "/in/noext", t / "out.xyz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The file extension .xyz was not recognized as an image format");
    EXPECT_TRUE(names_in(t.path()).empty());
}

TEST(SaveImage, FailedEncodeLeavesTheOldFileUntouched) {
    TempDir t;
    test::write_text(t / "old.png", "old bytes");
    // Float pixels have no PNG form.
    const Image f = test::pattern(4, 4, Layout::Rgb32F);
    ASSERT_FALSE(save_image(f, "/in/x.png", t / "old.png"));
    EXPECT_EQ(test::read_bytes(t / "old.png").size(), 9u);
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"old.png"});
}

TEST(SaveImage, CreatesMissingFolders) {
    TempDir t;
    const Image img = test::pattern(3, 3, Layout::L8);
    ASSERT_TRUE(save_image(img, "x.png", t / "a/b/c.png"));
    EXPECT_TRUE(test::file_exists(t / "a/b/c.png"));
}

}  // namespace
}  // namespace vellumo
