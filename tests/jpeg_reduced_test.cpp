// A JPEG decoded at a reduced DCT scale stands in for the full decode where a small picture is wanted
// (thumbnails, previews): it must have the size asked for, show the same picture, and give way to the full
// decode where no smaller scale is large enough.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "imaging/codecs/codec.hpp"
#include "imaging/io.hpp"
#include "imaging/load.hpp"
#include "imaging/pixel_ops.hpp"
#include "imaging/resize.hpp"
#include "imaging/save.hpp"
#include "ops/crop.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

// Smooth content: gradients a scaled IDCT and an averaging resize both reproduce closely.
Image gradient(std::uint32_t w, std::uint32_t h) {
    Image img = *Image::create(w, h, Layout::Rgb8);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + std::size_t{x} * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h));
        }
    return img;
}

// The mean absolute difference of two 8-bit images of one size and layout.
double mean_difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.layout(), b.layout());
    if (a.byte_size() != b.byte_size()) return 255;
    double sum = 0;
    const auto* pa = a.data();
    const auto* pb = b.data();
    for (std::size_t i = 0; i < a.byte_size(); ++i) sum += std::abs(int(pa[i]) - int(pb[i]));
    return sum / static_cast<double>(a.byte_size());
}

TEST(JpegReduced, PicksTheSmallestScaleThatIsLargeEnough) {
    TempDir t;
    ASSERT_TRUE(save_image(gradient(400, 300), "a.jpg", t / "a.jpg"));
    const auto bytes = *read_file(t / "a.jpg");
    const auto full = *codecs::jpeg_decode(bytes, {});
    struct Case {
        std::uint32_t min_w, min_h;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // nullopt: only the full size will do
    };
    const Case cases[] = {
        {50, 38, {{50, 38}}},     // an eighth
        {51, 1, {{100, 75}}},     // one pixel more than an eighth across: two eighths
        {100, 75, {{100, 75}}},   // exactly a quarter
        {101, 75, {{150, 113}}},  // three eighths, rounded up
        {1, 263, {{350, 263}}},   // seven eighths down
        {351, 1, std::nullopt},   // more than seven eighths
        {400, 300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.min_w << "x" << c.min_h);
        const auto small = codecs::jpeg_reduced(bytes, c.min_w, c.min_h, {});
        ASSERT_EQ(small.has_value(), c.size.has_value());
        if (!small) continue;
        EXPECT_EQ(small->width(), c.size->first);
        EXPECT_EQ(small->height(), c.size->second);
        EXPECT_GE(small->width(), c.min_w);
        EXPECT_GE(small->height(), c.min_h);
        // The same picture as the full decode scaled down.
        const auto scaled = *resize(full, small->width(), small->height(), Filter::Triangle);
        EXPECT_LT(mean_difference(*small, scaled), 2.0);
    }
    EXPECT_FALSE(codecs::jpeg_reduced(codecs::Bytes(bytes).first(bytes.size() / 3), 50, 38, {}));
}

TEST(JpegReduced, CropPreviewMatchesTheExactCutFitted) {
    TempDir t;
    ASSERT_TRUE(save_image(gradient(1600, 1200), "a.jpg", t / "a.jpg"));
    struct Case {
        std::int64_t x1, y1, x2, y2;
        std::uint32_t mw, mh;
    };
    const Case cases[] = {
        {0, 0, 1600, 1200, 400, 400},      // the whole photo, a quarter of its size
        {200, 100, 1400, 1000, 300, 300},  // a part of it, fitted
        {0, 0, 1600, 1200, 1920, 1200},    // no smaller: the full decode
        {-50, 0, 1600, 1200, 400, 400},    // reaching outside: cut from the full decode as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " " << c.mw);
        auto url = get_crop_preview(t / "a.jpg", c.x1, c.y1, c.x2, c.y2, c.mw, c.mh);
        ASSERT_TRUE(url) << url.error();
        const Image got = test::decode_data_url(*url);
        auto exact = open_cropped(t / "a.jpg", c.x1, c.y1, c.x2, c.y2);
        ASSERT_TRUE(exact) << exact.error();
        const auto want = *shrink_to_fit(std::move(*exact), c.mw, c.mh, Filter::Triangle);
        EXPECT_LT(mean_difference(got, want), 2.0);
    }
}

}  // namespace
}  // namespace vellumo
