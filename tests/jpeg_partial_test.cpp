// Decoding part of a JPEG (a window, or rows as they are read) must give exactly the pixels a full decode
// gives, for every sampling layout libjpeg's upsamplers treat differently, for progressive and restart-marked
// files, and for CMYK.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/load.hpp"
#include "imaging/pixel_ops.hpp"
#include "jpeg_fixture.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::encode;
using test::Encoding;

// The && chain reaches memcmp only when width, height and layout already agree, so the byte
// comparison runs over images of one shape, and any single differing byte fails the test.
bool same(const Image& a, const Image& b) {
    return a.width() == b.width() && a.height() == b.height() && a.layout() == b.layout() &&
           std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

TEST(JpegRegion, WindowsMatchTheFullDecode) {
    // Neither 301 nor 203 is a multiple of 8, 16 or 32, so the last iMCU column and row are
    // partial in every layout below: 301 = 9 × 32 + 13 for 4:1:1, and 203 = 12 × 16 + 11 for
    // 4:2:0.
    constexpr std::uint32_t W = 301, H = 203;
    // Fields are name, components, first-component h and v sampling, progressive, restart rows;
    // for example {"4:1:1", 3, 4, 1} gives luma 4 × 1, so an iMCU is 32 pixels wide and 8 tall,
    // and restart_rows 1 asks libjpeg for a restart marker after every MCU row.
    const Encoding encodings[] = {
        {"4:4:4", 3, 1, 1, false, 0},
        {"4:2:2", 3, 2, 1, false, 0},
        {"4:2:0", 3, 2, 2, false, 0},
        {"4:4:0", 3, 1, 2, false, 0},
        {"4:1:1", 3, 4, 1, false, 0},
        {"grey", 1, 1, 1, false, 0},
        {"4:2:0 progressive", 3, 2, 2, true, 0},
        {"4:2:0 restarts", 3, 2, 2, false, 1},
        {"cmyk", 4, 1, 1, false, 0},
        {"4:1:0 h4v2", 3, 4, 2, false, 0},
        {"4:1:0 progressive", 3, 4, 2, true, 0},
        {"4:2:2 progressive", 3, 2, 1, true, 0},
    };
    // Read as x, y, width, height: the set holds the whole image, one pixel at each corner, a
    // right half (150 + 151 = 301), a bottom band (100 + 103 = 203), and windows whose edges fall
    // inside iMCUs.
    const codecs::Window windows[] = {
        {0, 0, W, H},        {1, 1, 1, 1},     {37, 51, 100, 80}, {W - 1, H - 1, 1, 1},
        {150, 0, 151, H},    {0, 100, W, 103}, {64, 64, 64, 64},  {17, 170, 200, 33},
        {200, 120, 101, 83}, {100, 90, 3, 7},  {0, 150, 5, 53},   {290, 10, 11, 190},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        // Each layout is encoded once, at the fixture's default quality 85, and shared by all
        // twelve windows.
        const auto data = encode(e, W, H);
        auto full = codecs::jpeg_decode(data, {});
        ASSERT_TRUE(full) << full.error();
        for (const codecs::Window& w : windows) {
            SCOPED_TRACE(testing::Message() << w.w << "x" << w.h << "+" << w.x << "+" << w.y);
            auto part = codecs::jpeg_decode_region(data, w, {});
            ASSERT_TRUE(part) << part.error();
            // The expected pixels come from cropping the full decode, so the region decoder is
            // held to the full decoder's upsampling at every window edge.
            auto want = crop_window(*full, w.x, w.y, w.w, w.h);
            ASSERT_TRUE(want);
            EXPECT_TRUE(same(*part, *want));
        }
    }
}

// A larger file, so that skipped iMCU rows and cropped iMCU columns are far from the window, as in a photo.
TEST(JpegRegion, CentreOfALargerPhotoMatches) {
    // The window 301,227 to 902,678 leaves about 300 pixels and more than 220 rows on every side,
    // so whole iMCU rows before it are skipped and iMCU columns on both sides are cropped.
    constexpr std::uint32_t W = 1203, H = 905;
    for (const Encoding& e :
         {Encoding{"4:2:0", 3, 2, 2, false, 0}, Encoding{"progressive", 3, 2, 2, true, 0}}) {
        SCOPED_TRACE(e.name);
        const auto data = encode(e, W, H);
        auto full = codecs::jpeg_decode(data, {});
        ASSERT_TRUE(full);
        const codecs::Window w{301, 227, 601, 451};
        auto part = codecs::jpeg_decode_region(data, w, {});
        ASSERT_TRUE(part) << part.error();
        auto want = crop_window(*full, w.x, w.y, w.w, w.h);
        EXPECT_TRUE(same(*part, *want));
    }
}

TEST(JpegRegion, WindowOutsideTheImageIsRefused) {
    const auto data = encode({"4:2:0", 3, 2, 2, false, 0}, 40, 30);
    // Each window reaches one past the 40 × 30 image (41 wide, 31 tall, x = 40, 39 + 2 = 41) or is
    // empty; the region decoder must refuse rather than clip them.
    const codecs::Window bad[] = {
        {0, 0, 41, 30}, {0, 0, 40, 31}, {40, 0, 1, 1}, {0, 0, 0, 5}, {39, 29, 2, 1}};
    for (const codecs::Window& w : bad) EXPECT_FALSE(codecs::jpeg_decode_region(data, w, {}));
}

TEST(JpegRows, RowsReadInChunksMatchTheFullDecode) {
    constexpr std::uint32_t W = 301, H = 203;
    const Encoding encodings[] = {{"4:2:0", 3, 2, 2, false, 0},
                                  {"grey", 1, 1, 1, false, 0},
                                  {"progressive", 3, 2, 1, true, 0},
                                  {"cmyk", 4, 1, 1, false, 0}};
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        const auto data = encode(e, W, H);
        auto full = codecs::jpeg_decode(data, {});
        ASSERT_TRUE(full);
        auto rows = codecs::jpeg_rows(data, {});
        ASSERT_TRUE(rows) << rows.error();
        // rows holds a pointer to the source, so one dereference unwraps the result and the second
        // reaches the RowSource.
        RowSource& src = **rows;
        EXPECT_EQ(src.width(), W);
        EXPECT_EQ(src.height(), H);
        EXPECT_EQ(src.layout(), full->layout());
        auto img = Image::create(W, H, src.layout());
        ASSERT_TRUE(img);
        // Uneven chunks, as a band reader asks for them.
        for (std::uint32_t y = 0, n = 1; y < H; y += n, n = n % 17 + 3) {
            // Chunk sizes cycle through n % 17 + 3 (1, 4, 7, … 19, 5, 8, …), and the last chunk is
            // clamped to the rows left so read is never asked past H here.
            n = std::min(n, H - y);
            std::vector<std::uint8_t*> targets(n);
            for (std::uint32_t i = 0; i < n; ++i) targets[i] = img->row(y + i);
            // Each call writes n whole rows through the pointer array, continuing from where the
            // previous call stopped.
            ASSERT_TRUE(src.read(targets.data(), n)) << src.error();
        }
        EXPECT_TRUE(same(*img, *full));
        std::uint8_t* extra = img->row(0);
        EXPECT_FALSE(src.read(&extra, 1));  // nothing after the last row
    }
}

TEST(JpegRows, DamageIsReportedWhenTheRowsAreRead) {
    auto data = encode({"4:2:0", 3, 2, 2, false, 0}, 120, 90);
    // A 100-byte prefix cuts the header, so jpeg_rows itself fails before any row is asked for.
    EXPECT_FALSE(codecs::jpeg_rows(std::vector<std::uint8_t>(data.begin(), data.begin() + 100), {}));
    // Half the file keeps the header but ends inside the entropy-coded data, so the failure only
    // shows during read.
    const std::vector<std::uint8_t> cut(data.begin(),
                                        data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
    auto rows = codecs::jpeg_rows(cut, {});
    ASSERT_TRUE(rows) << rows.error();  // the header is whole
    auto img = Image::create(120, 90, Layout::Rgb8);
    bool ok = true;
    // The loop stops at the first failed read, leaving ok false for the checks below.
    for (std::uint32_t y = 0; y < 90 && ok; ++y) {
        std::uint8_t* row = img->row(y);
        ok = (*rows)->read(&row, 1);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE((*rows)->error().find("JPEG"), std::string::npos) << (*rows)->error();
    // The whole decode refuses the same file.
    EXPECT_FALSE(codecs::jpeg_decode(cut, {}));
}

TEST(JpegRowWriter, SameBytesAsTheWholeImageEncoder) {
    for (Layout l : {Layout::Rgb8, Layout::L8}) {
        SCOPED_TRACE(layout_name(l));
        const Image img = test::pattern(97, 61, l);
        for (int q : {1, 75, 90, 100}) {
            // The whole-image encoder gives the reference bytes for each quality, including the
            // extremes 1 and 100.
            auto want = codecs::jpeg_encode_quality(img, q);
            ASSERT_TRUE(want);
            codecs::JpegRowWriter writer;
            // The third argument selects grey output, true only for L8.
            ASSERT_TRUE(writer.start(img.width(), img.height(), l == Layout::L8, q));
            // Chunks follow n % 13 + 2 (1, 3, 5, … 13, 2, 4, …), clamped to the rows left on the
            // next line.
            for (std::uint32_t y = 0, n = 1; y < img.height(); y += n, n = n % 13 + 2) {
                n = std::min(n, img.height() - y);
                std::vector<const std::uint8_t*> rows(n);
                for (std::uint32_t i = 0; i < n; ++i) rows[i] = img.row(y + i);
                ASSERT_TRUE(writer.write(rows.data(), n));
            }
            auto got = writer.finish();
            ASSERT_TRUE(got) << got.error();
            // Exact byte equality: streaming rows in uneven chunks must not change a single output
            // byte.
            EXPECT_EQ(*got, *want) << "quality " << q;
        }
    }
    // More rows than the image has, or finishing early, fail instead of writing a broken file.
    const Image img = test::pattern(8, 4, Layout::Rgb8);
    codecs::JpegRowWriter writer;
    ASSERT_TRUE(writer.start(8, 4, false, 90));
    // The fifth pointer repeats row 3, so one write of 5 rows exceeds the 4-row image.
    const std::uint8_t* rows[5] = {img.row(0), img.row(1), img.row(2), img.row(3), img.row(3)};
    EXPECT_FALSE(writer.write(rows, 5));
    codecs::JpegRowWriter early;
    ASSERT_TRUE(early.start(8, 4, false, 90));
    ASSERT_TRUE(early.write(rows, 2));
    // Only 2 of 4 rows were written, so finish must fail.
    EXPECT_FALSE(early.finish());
}

// open_image_region clips like crop_window, whether or not the format can decode part of a file.
TEST(JpegRegion, OpenImageRegionClipsLikeCropWindow) {
    test::TempDir dir;
    const std::string jpg = dir / "a.jpg", png = dir / "a.png";
    // The JPEG and the PNG below are both 60 × 40, so every case applies to both files.
    test::write_bytes(jpg, encode({"4:2:0", 3, 2, 2, false, 0}, 60, 40));
    auto pixels = test::pattern(60, 40, Layout::Rgba8);
    auto png_bytes = codecs::png_encode(pixels);
    ASSERT_TRUE(png_bytes);
    test::write_bytes(png, *png_bytes);
    struct Case {
        std::uint32_t x, y, w, h;
    };
    // Cases include an interior window, windows overhanging the right and bottom, the whole image,
    // windows starting past the right or bottom edge, and a 4000000000 × 4000000000 request from
    // the last pixel; each must succeed and equal crop_window on the full image.
    const Case cases[] = {{10, 5, 20, 20}, {50, 30, 100, 100}, {0, 0, 60, 40},
                          {70, 0, 5, 5},   {0, 45, 5, 5},      {59, 39, 4000000000u, 4000000000u}};
    for (const std::string& path : {jpg, png}) {
        auto full = open_image(path);
        ASSERT_TRUE(full);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << path << " " << c.w << "x" << c.h << "+" << c.x << "+" << c.y);
            auto part = open_image_region(path, c.x, c.y, c.w, c.h);
            ASSERT_TRUE(part) << part.error();
            auto want = crop_window(*full, c.x, c.y, c.w, c.h);
            ASSERT_TRUE(want);
            EXPECT_TRUE(same(*part, *want));
        }
    }
    // A path with no file behind it fails instead of yielding an empty image.
    EXPECT_FALSE(open_image_region(dir / "missing.jpg", 0, 0, 1, 1));
}

}  // namespace
}  // namespace vellumo
