#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/codecs/registry.hpp"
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
        auto r = save_image(*rgba.clone(), c.source, t / c.dest);
        ASSERT_TRUE(r) << r.error();
        auto back = open_image(t / c.dest);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width(), 16u);
        EXPECT_EQ(back->layout(), c.read_back);
    }
}

TEST(SaveImage, UnknownDestinationExtensionFailsAndWritesNothing) {
    TempDir t;
    auto r = save_image(test::pattern(4, 4, Layout::Rgb8), "/in/noext", t / "out.xyz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The file extension .xyz was not recognized as an image format");
    EXPECT_TRUE(names_in(t.path()).empty());
}

TEST(SaveImage, FailedEncodeLeavesTheOldFileUntouched) {
    TempDir t;
    test::write_text(t / "old.png", "old bytes");
    // Float pixels have no PNG form.
    ASSERT_FALSE(save_image(test::pattern(4, 4, Layout::Rgb32F), "/in/x.png", t / "old.png"));
    EXPECT_EQ(test::read_bytes(t / "old.png").size(), 9u);
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"old.png"});
}

TEST(SaveImage, CreatesMissingFolders) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(3, 3, Layout::L8), "x.png", t / "a/b/c.png"));
    EXPECT_TRUE(test::file_exists(t / "a/b/c.png"));
}

// Which writer a result gets: a JPEG photo (by a listed extension) stays a JPEG at the source quality
// whatever the destination says; otherwise the destination's format, at the generic writer's quality when
// that writer is a quality encoder.
TEST(SaveImage, SavedAsFollowsTheFormatRows) {
    struct Case {
        const char* source;
        const char* dest;
        const char* format;  // nullptr: nothing writes it
        int quality;
    };
    const Case cases[] = {
        {"/in/photo.jpg", "a.png", "JPEG", codecs::kJpegSourceQuality},
        {"/in/photo.JPEG", "b.tif", "JPEG", codecs::kJpegSourceQuality},
        {"/in/photo.jpg", "c.xyz", "JPEG", codecs::kJpegSourceQuality},
        {"/in/scan.png", "d.jpg", "JPEG", codecs::kJpegDefaultQuality},
        // Only the listed JPEG names count as a JPEG source; the others go by the destination.
        {"/in/photo.jfif", "e.jfif", "JPEG", codecs::kJpegDefaultQuality},
        {"/in/photo.jfif", "f.png", "PNG", 0},
        {"/in/scan.png", "g.webp", "WebP", 0},  // WebP's generic writer is lossless
        {"/in/noext", "h.png", "PNG", 0},
        {"/in/scan.png", "i.xyz", nullptr, 0},
        {"/in/scan.png", "j.avif", "AVIF", 0},
        {"/in/scan.png", "k.dds", nullptr, 0},  // read only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.dest);
        const SavedAs got = saved_as(c.source, c.dest);
        if (!c.format) {
            EXPECT_EQ(got.format, nullptr);
            continue;
        }
        ASSERT_NE(got.format, nullptr);
        EXPECT_EQ(got.format->name, c.format);
        EXPECT_EQ(got.quality, c.quality);
    }
}

}  // namespace
}  // namespace vellumo
