/*
 * Checks cropping that may reach past the image edges: safe_crop on an image in memory, crop_one
 * from file to file, open_cropped against safe_crop of the whole file, and get_crop_preview
 * against size bounds. The cases pin these rules. A rectangle wholly inside keeps the source
 * layout. One that reaches outside becomes 8-bit RGBA, with transparent zero pixels where it
 * leaves the source. Each side is x2 − x1, floored at zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/crop.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

// Pixel (x, y) of an image as 8-bit RGBA.
std::array<std::uint8_t, 4> rgba_at(const Image& rgba, std::uint32_t x, std::uint32_t y) {
    // Reads the 4 bytes at x * 4 in row y with no bounds check, so the image must be Rgba8 and (x,
    // y) inside it.
    std::array<std::uint8_t, 4> p{};
    std::memcpy(p.data(), rgba.row(y) + x * 4, 4);
    return p;
}

// Example: {-20, 0, 30, 80} is 30 − (−20) = 50 wide, and its 20 columns left of x = 0 are padding.
TEST(SafeCrop, SizesLayoutsAndPixels) {
    struct Case {
        std::int64_t x1, y1, x2, y2;
        std::uint32_t w, h;
        bool keeps_layout;
    };
    // On a 100 × 80 RGB image.
    const Case cases[] = {
        {10, 10, 60, 50, 50, 40, true},       // inside
        {0, 0, 100, 80, 100, 80, true},       // whole image
        {-20, 0, 30, 80, 50, 80, false},      // reaches left
        {90, 70, 130, 100, 40, 30, false},    // reaches right and bottom
        {200, 200, 210, 220, 10, 20, false},  // entirely outside
        {30, 10, 30, 50, 0, 40, true},        // zero width
        {50, 10, 20, 50, 0, 40, true},        // x2 < x1
        {150, 10, 120, 50, 0, 40, false},     // zero width, but reaching outside
        {-5, -5, 105, 85, 110, 90, false},    // a frame all round
    };
    const Image src = test::pattern(100, 80, Layout::Rgb8);
    // A single RGBA reference lets outputs of either layout be compared pixel by pixel.
    const Image src_rgba = *convert(src, Layout::Rgba8);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        // Each case crops a fresh clone, so src stays whole for the cases after it.
        auto out = safe_crop(*src.clone(), c.x1, c.y1, c.x2, c.y2);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->width(), c.w);
        EXPECT_EQ(out->height(), c.h);
        EXPECT_EQ(out->layout(), c.keeps_layout ? Layout::Rgb8 : Layout::Rgba8);
        // Zero-width results have no pixels to check.
        if (out->empty()) continue;
        // Converted so Rgb8 and Rgba8 results are read the same way by rgba_at.
        const Image rgba = *convert(*out, Layout::Rgba8);
        for (std::uint32_t j = 0; j < c.h; ++j)
            for (std::uint32_t i = 0; i < c.w; ++i) {
                // Output pixel (i, j) comes from source (x1 + i, y1 + j). For {90, 70, 130, 100},
                // i = 10 gives sx = 100, past the 100-wide source, so the wanted pixel is {0, 0,
                // 0, 0}.
                const std::int64_t sx = c.x1 + i, sy = c.y1 + j;
                const bool inside = sx >= 0 && sy >= 0 && sx < 100 && sy < 80;
                const auto want =
                    inside ? rgba_at(src_rgba, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy))
                           : std::array<std::uint8_t, 4>{0, 0, 0, 0};
                ASSERT_EQ(rgba_at(rgba, i, j), want) << "at " << i << "," << j;
            }
    }
}

// Padding cannot keep the 16-bit depth, because a padded result is always Rgba8, while an inside
// crop stays Rgb16.
TEST(SafeCrop, SixteenBitSourceBecomesEightBitRgbaWhenPadded) {
    const Image src = test::pattern(10, 10, Layout::Rgb16);
    auto inside = safe_crop(*src.clone(), 1, 1, 5, 5);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->layout(), Layout::Rgb16);
    auto padded = safe_crop(*src.clone(), -1, 0, 5, 5);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->layout(), Layout::Rgba8);
}

TEST(SafeCrop, AbsurdRectanglesFailOrStayTransparentWithoutCrashing) {
    const Image src = test::pattern(4, 4, Layout::Rgb8);
    // big is 2^40. Sides of 2^41 do not fit in 32 bits, and INT64_MAX − INT64_MIN overflows 64
    // bits, so both must fail without a crash.
    const std::int64_t big = std::int64_t{1} << 40;
    EXPECT_FALSE(safe_crop(*src.clone(), -big, -big, big, big));  // sides beyond 32 bits
    EXPECT_FALSE(safe_crop(*src.clone(), INT64_MIN, 0, INT64_MAX, 4));
    // Far outside but only 3 × 2, so it succeeds with nothing but padding; rgba_at works on it
    // because padded results are Rgba8.
    auto far = safe_crop(*src.clone(), big, big, big + 3, big + 2);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->width(), 3u);
    EXPECT_EQ(rgba_at(*far, 2, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // 4294967295 × 4294967295 RGBA cannot be allocated: an error, not a crash.
    EXPECT_FALSE(safe_crop(*src.clone(), 0, 0, 4294967295, 4294967295));
}

TEST(CropJob, WritesInTheSourceFormat) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(20, 10, Layout::Rgb8), "a.png", t / "a.png"));
    ASSERT_TRUE(save_image(test::pattern(20, 10, Layout::Rgb8), "b.jpg", t / "b.jpg"));
    EXPECT_TRUE(crop_one({t / "a.png", 2, 2, 12, 7, t / "out/a.png"}));
    // −2 to 12 is 14 wide with padding. The JPEG writer drops the alpha, so the file reads back as
    // Rgb8.
    EXPECT_TRUE(crop_one({t / "b.jpg", -2, 0, 12, 7, t / "out/b.jpg"}));
    auto a = open_image(t / "out/a.png");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width(), 10u);
    EXPECT_EQ(a->height(), 5u);
    auto b = open_image(t / "out/b.jpg");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->layout(), Layout::Rgb8);  // padded RGBA written as JPEG: alpha dropped
    EXPECT_EQ(b->width(), 14u);
    // A source that fails to load must leave no output file behind.
    EXPECT_FALSE(crop_one({t / "missing.png", 0, 0, 1, 1, t / "out/m.png"}));
    EXPECT_FALSE(test::file_exists(t / "out/m.png"));
    EXPECT_FALSE(crop_one({t / "a.png", 5, 5, 5, 9, t / "out/empty.png"}));  // zero width: the writer refuses
}

// Loading only the covered part (JPEG decodes just the rows and columns it needs) gives what safe_crop of the
// whole image gives, for rectangles inside, reaching past any edge, empty or absurd.
TEST(CropJob, PartialLoadingMatchesCroppingTheWholeImage) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(150, 90, Layout::Rgb8), "a.png", t / "a.png"));
    ASSERT_TRUE(save_image(test::pattern(150, 90, Layout::Rgb8), "b.jpg", t / "b.jpg"));
    ASSERT_TRUE(save_image(test::pattern(150, 90, Layout::Rgba8), "c.png", t / "c.png"));
    struct Rect {
        std::int64_t x1, y1, x2, y2;
    };
    const Rect rects[] = {{10, 10, 110, 60},     {0, 0, 150, 90},          {140, 80, 160, 100},
                          {-5, 3, 40, 50},       {3, -5, 40, 50},          {149, 0, 151, 1},
                          {150, 0, 160, 10},     {200, 200, 210, 205},     {20, 20, 20, 40},
                          {0, 0, 1ll << 40, 10}, {-(1ll << 40), 0, 10, 10}};
    // An RGB PNG, a JPEG and an RGBA PNG. The JPEG must give byte-identical pixels when only part
    // of it is decoded.
    for (const std::string name : {"a.png", "b.jpg", "c.png"}) {
        const std::string path = t / name;
        for (const Rect& r : rects) {
            SCOPED_TRACE(testing::Message()
                         << name << " " << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2);
            // Reopened for each rectangle, since safe_crop takes the whole image by move.
            auto whole = open_image(path);
            ASSERT_TRUE(whole);
            auto want = safe_crop(std::move(*whole), r.x1, r.y1, r.x2, r.y2);
            auto got = open_cropped(path, r.x1, r.y1, r.x2, r.y2);
            // Both paths must fail or succeed together, and a failure must carry the same message.
            ASSERT_EQ(got.has_value(), want.has_value());
            if (!want) {
                EXPECT_EQ(got.error(), want.error());
                continue;
            }
            EXPECT_EQ(got->width(), want->width());
            EXPECT_EQ(got->height(), want->height());
            ASSERT_EQ(got->layout(), want->layout());
            // This byte comparison relies on the width, height and layout checks above, so both
            // buffers have the same size.
            EXPECT_EQ(std::memcmp(got->data(), want->data(), want->byte_size()), 0);
        }
    }
}

// The rectangle's own size is scaled, not clipped to the 300 × 100 file, and it never grows.
// Example: 3001 × 1000 in 1920 × 1200 gives a factor of 1920 / 3001 ≈ 0.6398, so the height is
// 639.78, which rounds to 640. For 4000 × 3000 the factors are 0.48 and 0.4; the smaller one wins,
// giving 1600 × 1200.
TEST(CropPreview, FitsTheBounds) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(300, 100, Layout::Rgb8), "a.png", t / "a.png"));
    struct Case {
        std::int64_t x1, y1, x2, y2;
        std::uint32_t mw, mh;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {0, 0, 300, 100, 1920, 1200, 300, 100},  // fits: unchanged
        {0, 0, 300, 100, 120, 120, 120, 40},
        {0, 0, 3001, 1000, 1920, 1200, 1920, 640},  // 639.78 rounds up
        {0, 0, 5000, 2, 1920, 1200, 1920, 1},       // 0.768 rounds to 1
        {0, 0, 4000, 3000, 1920, 1200, 1600, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x2 << "x" << c.y2);
        auto url = get_crop_preview(t / "a.png", c.x1, c.y1, c.x2, c.y2, c.mw, c.mh);
        ASSERT_TRUE(url) << url.error();
        const Image img = test::decode_data_url(*url);
        EXPECT_EQ(img.width(), c.w);
        EXPECT_EQ(img.height(), c.h);
    }
    // A missing file passes the operating system's error text through unchanged.
    EXPECT_EQ(get_crop_preview(t / "nothing.png", 0, 0, 1, 1, 10, 10).error(),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellumo
