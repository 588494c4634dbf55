/*
 * Checks open_image and read_dimensions on files in a temporary folder: the format comes from the
 * bytes, not the name, except TGA, which is known only by its extension. Failures must give exact
 * texts, a FIFO must be refused rather than waited on, the memory limit must be applied from a
 * Farbfeld header alone, and an AVIF from save_image must read back close to its source.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::fixture;
using test::TempDir;

// Overwriting lets a name be reused in one TempDir; by default copy_file throws when the target
// exists.
void copy_as(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Farbfeld header of a w × h image without its pixels: enough for read_dimensions, a lie for open_image.
std::vector<std::uint8_t> farbfeld_header(std::uint32_t w, std::uint32_t h) {
    // The magic comes first, then width and height as four bytes each, most significant first: 16
    // bytes in all. For 16384 (0x4000) the loop pushes 00 00 40 00.
    std::vector<std::uint8_t> b = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

TEST(OpenImage, ContentWinsOverTheExtension) {
    TempDir t;
    struct Case {
        const char* source;
        const char* name;
        std::uint32_t w, h;
        Layout layout;
    };
    // Expected size and layout belong to the source content, so a misleading, missing or
    // upper-case name must not change them.
    const Case cases[] = {
        {"core/wide.jpg", "really_jpeg.png", 300, 200, Layout::Rgb8},
        {"core/tall.png", "really_png.jpg", 100, 400, Layout::Rgb8},
        {"core/tall.png", "no_extension", 100, 400, Layout::Rgb8},
        {"core/small.bmp", "bitmap.xyz", 33, 21, Layout::Rgb8},
        {"core/alpha.png", "ALPHA.PNG", 16, 9, Layout::Rgba8},
        {"core/deep16.png", "deep.png", 40, 30, Layout::Rgb16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        copy_as(fixture(c.source), t / c.name);
        auto img = open_image(t / c.name);
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width(), c.w);
        EXPECT_EQ(img->height(), c.h);
        EXPECT_EQ(img->layout(), c.layout);
        const auto dims = read_dimensions(t / c.name);
        ASSERT_TRUE(dims);
        EXPECT_EQ(*dims, std::make_pair(c.w, c.h));
    }
}

TEST(OpenImage, FailureTexts) {
    TempDir t;
    copy_as(fixture("core/not_image.txt"), t / "text.xyz");
    copy_as(fixture("core/not_image.txt"), t / "text.png");
    copy_as(fixture("core/not_image.txt"), t / "text");
    // The content matches no format; only the .png name then hands the file to the PNG decoder,
    // whose own error is returned.
    EXPECT_EQ(open_image(t / "text.xyz").error(), "The image format could not be determined");
    EXPECT_EQ(open_image(t / "text").error(), "The image format could not be determined");
    EXPECT_TRUE(open_image(t / "text.png").error().starts_with("Format error decoding PNG"))
        << open_image(t / "text.png").error();
    EXPECT_EQ(open_image(t / "missing.png").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(open_image(t.path()).error(), "Is a directory (os error 21)");
    EXPECT_FALSE(read_dimensions(t / "text.png"));
    EXPECT_FALSE(read_dimensions(t / "text.xyz"));
    EXPECT_FALSE(read_dimensions(t.path()));
}

TEST(OpenImage, AFifoFailsWithoutBlocking) {
    TempDir t;
    // Opening a FIFO for reading blocks until a writer appears, and none ever does, so the test
    // finishes only if both calls refuse it.
    ASSERT_EQ(::mkfifo((t / "pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(open_image(t / "pipe.png"));
    EXPECT_FALSE(read_dimensions(t / "pipe.png"));
}

TEST(OpenImage, MemoryBoundIsCheckedFromTheHeader) {
    TempDir t;
    // 16384 × 16384 × 8 bytes = 2 GiB of decoded pixels, from a 16-byte file.
    test::write_bytes(t / "huge.ff", farbfeld_header(16384, 16384));
    EXPECT_EQ(open_image(t / "huge.ff").error(), "Memory limit exceeded");
    const auto dims = read_dimensions(t / "huge.ff");
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, std::make_pair(16384u, 16384u));
    // Just under the bound passes the check and fails later, on the missing pixels.
    test::write_bytes(t / "fits.ff", farbfeld_header(8192, 8192));
    // At 8192 × 8192 × 8 bytes = 512 MiB the header passes the check, so any error other than the
    // memory one will do.
    const auto err = open_image(t / "fits.ff").error();
    EXPECT_NE(err, "Memory limit exceeded");
}

TEST(OpenImage, TgaIsReadOnlyUnderItsExtension) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(5, 4, Layout::Rgb8), "x.tga", t / "a.tga"));
    // The same bytes under .img must not open, so TGA has no detection by content.
    copy_as(t / "a.tga", t / "a.img");
    auto back = open_image(t / "a.tga");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width(), 5u);
    EXPECT_EQ(open_image(t / "a.img").error(), "The image format could not be determined");
}

// AVIF is read now (it was written only): what the generic writer makes opens at its size, its colour within
// the few levels its quantizer costs.
TEST(OpenImage, AvifWrittenByTheGenericWriterReadsBack) {
    TempDir t;
    const Image img = test::pattern(8, 8, Layout::Rgb8);
    ASSERT_TRUE(save_image(test::pattern(8, 8, Layout::Rgb8), "x.avif", t / "a.avif"));
    auto r = open_image(t / "a.avif");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->layout(), Layout::Rgb8);
    EXPECT_EQ(read_dimensions(t / "a.avif"), (std::pair<std::uint32_t, std::uint32_t>{8, 8}));
    // This is the mean absolute difference over 8 × 8 × 3 = 192 bytes, so a total of 2304 would
    // average exactly 12 and fail. The saved image comes from a second test::pattern call, so this
    // relies on it giving the same pixels each time.
    double sum = 0;
    for (std::size_t i = 0; i < img.byte_size(); ++i) sum += std::abs(int(img.data()[i]) - int(r->data()[i]));
    EXPECT_LT(sum / static_cast<double>(img.byte_size()), 12.0);
}

}  // namespace
}  // namespace vellumo
