/*
 * Tests the watermark operations, mostly against expected pictures computed independently of the
 * code under test. transform_watermark_3d turns an RGBA watermark about three axes at a
 * perspective distance. It returns the drawn picture with an anchor (cx, cy), where the
 * watermark's centre lands. apply_opacity and compose_watermark_images scale, fade, mirror, turn
 * and blend that picture over a base at a MergeTask's box. merge_job, merge_one and
 * get_merge_preview add file reading, writing and preview encoding on top. Expected values come
 * from hand-worked blends, a permutation formula for quarter turns, a plain paste for unturned
 * placement, or a rerun of the in-memory composition for file results.
 */
#include "ops/watermark.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/pixel_ops.hpp"
#include "imaging/resize.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using Px = std::array<std::uint8_t, 4>;
// Non-finite values probe the fallbacks for angles, perspective and opacity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Assumes Layout::Rgba8, four bytes per pixel from row(y). Widening x to std::size_t keeps x * 4
// from wrapping on very wide rows.
Px px(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.row(y) + std::size_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

void set_px(Image& img, std::uint32_t x, std::uint32_t y, Px v) {
    std::memcpy(img.row(y) + std::size_t{x} * 4, v.data(), 4);
}

// A w × h RGBA8 image in one colour; the creation result is dereferenced directly.
Image solid(std::uint32_t w, std::uint32_t h, Px v) {
    Image img = *Image::create(w, h, Layout::Rgba8);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) set_px(img, x, y, v);
    return img;
}

// The shared test pattern with every pixel fully opaque, so that edges of the transformed shape are either a
// source colour or transparent, never a blend with the canvas.
Image opaque_pattern(std::uint32_t w, std::uint32_t h) {
    Image img = test::pattern(w, h, Layout::Rgba8);
    // Walks data() as w × h packed four-byte pixels and sets every fourth byte, the alpha, to 255.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.data()[i * 4 + 3] = 255;
    return img;
}

// Equal only when size, layout and every stored byte match.
bool same_pixels(const Image& a, const Image& b) {
    return a.width() == b.width() && a.height() == b.height() && a.layout() == b.layout() &&
           std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

// A MergeTask with only the box set; opacity, turns, mirror and paths keep their defaults.
MergeTask box(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
    MergeTask t;
    t.wm_w = w;
    t.wm_h = h;
    t.x = x;
    t.y = y;
    return t;
}

// Deep copy via clone, for calls that take an Image by value, so the original stays available for
// the expected result.
Image copy_of(const Image& img) {
    return *img.clone();
}

// ---------------------------------------------------------------------------------------------------------------
// transform_watermark_3d

struct Figure {
    // Source size, then turns about z, x and y in degrees and the perspective distance, then the
    // expected output size. The anchor is nullopt where only the size is checked.
    std::uint32_t w, h;
    float rz, rx, ry, persp;
    std::uint32_t out_w, out_h;
    std::optional<std::pair<std::int32_t, std::int32_t>> anchor;
};

TEST(WatermarkTransformTest, SizesAndAnchorsMatchTheReferenceFigures) {
    // Worked row: with no turn, 101 × 51 stays 101 × 51, and the anchor is (101 / 2, 51 / 2) =
    // (50, 25) in integer division. A single pixel turned 30 degrees still gives a 6 × 6 output
    // anchored at (3, 3).
    const Figure figures[] = {
        {101, 51, 0, 0, 0, 4, 101, 51, std::pair{50, 25}},
        {200, 100, 90, 0, 0, 4, 105, 204, std::pair{52, 102}},
        {200, 100, 180, 0, 0, 4, 205, 105, std::pair{102, 52}},
        {200, 100, 45, 0, 0, 4, 217, 217, std::pair{108, 108}},
        {200, 100, 0, 0, 60, 1, 405, 751, std::pair{29, 375}},
        {200, 100, 0, 0, 60, 20, 105, 109, std::pair{50, 54}},
        {200, 100, 0, 90, 0, 4, 233, 5, std::nullopt},
        {1, 1, 30, 0, 0, 4, 6, 6, std::pair{3, 3}},
    };
    for (const Figure& c : figures) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " z=" << c.rz << " x=" << c.rx
                                        << " y=" << c.ry << " p=" << c.persp);
        const Image wm = opaque_pattern(c.w, c.h);
        auto t = transform_watermark_3d(wm, c.rz, c.rx, c.ry, c.persp);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->image.layout(), Layout::Rgba8);
        EXPECT_EQ(t->image.width(), c.out_w);
        EXPECT_EQ(t->image.height(), c.out_h);
        if (c.anchor) {
            EXPECT_EQ(t->cx, c.anchor->first);
            EXPECT_EQ(t->cy, c.anchor->second);
        }
        // The watermark's centre is drawn at the anchor.
        ASSERT_LT(static_cast<std::uint32_t>(t->cx), t->image.width());
        ASSERT_LT(static_cast<std::uint32_t>(t->cy), t->image.height());
        // The source is fully opaque, so the pixel under the anchor must be fully drawn.
        EXPECT_EQ(px(t->image, t->cx, t->cy)[3], 255);
        // Unturned output is the input itself and has no frame, so the border checks are skipped.
        if (c.rz == 0 && c.rx == 0 && c.ry == 0) continue;
        // Rotated output keeps a transparent frame one pixel wide.
        const Image& o = t->image;
        for (std::uint32_t x = 0; x < o.width(); ++x) {
            EXPECT_EQ(px(o, x, 0), (Px{0, 0, 0, 0})) << "top row, x=" << x;
            EXPECT_EQ(px(o, x, o.height() - 1), (Px{0, 0, 0, 0})) << "bottom row, x=" << x;
        }
        for (std::uint32_t y = 0; y < o.height(); ++y) {
            EXPECT_EQ(px(o, 0, y), (Px{0, 0, 0, 0})) << "left column, y=" << y;
            EXPECT_EQ(px(o, o.width() - 1, y), (Px{0, 0, 0, 0})) << "right column, y=" << y;
        }
    }
}

// With all three angles zero, the perspective has no effect, even NaN; -0.0f for the x turn checks
// that negative zero counts as no turn.
TEST(WatermarkTransformTest, NoRotationCopiesTheInputWhateverThePerspective) {
    // The pattern's alpha varies, so a blend or a premultiplication would show.
    const Image wm = test::pattern(101, 51, Layout::Rgba8);
    for (float p : {0.5f, 1.0f, 4.0f, 100.0f, kNaN}) {
        SCOPED_TRACE(p);
        auto t = transform_watermark_3d(wm, 0.0f, -0.0f, 0.0f, p);
        ASSERT_TRUE(t);
        EXPECT_TRUE(same_pixels(t->image, wm));
        // The anchor is the integer centre: 101 / 2 = 50 and 51 / 2 = 25.
        EXPECT_EQ(t->cx, 50);
        EXPECT_EQ(t->cy, 25);
    }
}

// A single non-finite angle is enough to give back the flat input, anchored at (30 / 2, 11 / 2) =
// (15, 5).
TEST(WatermarkTransformTest, NonFiniteAnglesFallBackToTheFlatWatermark) {
    const Image wm = test::pattern(30, 11, Layout::Rgba8);
    const float angles[][3] = {{kNaN, 0, 0}, {0, kInf, 0}, {0, 0, -kInf}};
    for (const auto& a : angles) {
        auto t = transform_watermark_3d(wm, a[0], a[1], a[2], 4.0f);
        ASSERT_TRUE(t);
        EXPECT_TRUE(same_pixels(t->image, wm));
        EXPECT_EQ(t->cx, 15);
        EXPECT_EQ(t->cy, 5);
    }
}

// A quarter turn is a permutation of pixels: output (ox, oy) shows source (oy - cy + W/2, cx - ox + H/2),
// i.e. the picture turns clockwise on screen. The 400 × 300 case is large enough to be spread over the pool.
TEST(WatermarkTransformTest, QuarterTurnMovesEveryPixelClockwise) {
    for (auto [w, h] : {std::pair{200u, 100u}, std::pair{400u, 300u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const Image wm = opaque_pattern(w, h);
        auto t = transform_watermark_3d(wm, 90.0f, 0.0f, 0.0f, 4.0f);
        ASSERT_TRUE(t);
        const Image& o = t->image;
        int interior = 0;
        for (std::uint32_t oy = 0; oy < o.height(); ++oy)
            for (std::uint32_t ox = 0; ox < o.width(); ++ox) {
                // Inverse mapping for a clockwise quarter turn. Worked example: for 200 × 100 the
                // anchor is (52, 102), and output pixel (52, 102) maps to source (102 - 102 + 100,
                // 52 - 52 + 50) = (100, 50), the watermark's centre.
                const std::int64_t sx = std::int64_t{oy} - t->cy + w / 2;
                const std::int64_t sy = std::int64_t{t->cx} - ox + h / 2;
                const Px got = px(o, ox, oy);
                // Output pixels whose source falls outside the watermark must be fully
                // transparent, not a clamped edge colour.
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
                    ASSERT_EQ(got, (Px{0, 0, 0, 0})) << ox << "," << oy;
                    continue;
                }
                const Px want = px(wm, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
                // Only the outermost source ring may be drawn or dropped; every other pixel must
                // match exactly.
                const bool edge = sx == 0 || sy == 0 || sx == w - 1 || sy == h - 1;
                if (edge) {
                    // Single-precision sines put the outermost samples a hair outside the source, or not.
                    ASSERT_TRUE(got == want || got == (Px{0, 0, 0, 0})) << ox << "," << oy;
                } else {
                    ASSERT_EQ(got, want) << ox << "," << oy;
                    ++interior;
                }
            }
        // Because the turn is a permutation, each interior source pixel is counted once. For 200 ×
        // 100 that is 198 × 98 = 19404.
        EXPECT_EQ(interior, static_cast<int>((w - 2) * (h - 2)));
    }
}

// A red block in the watermark's top-left corner lands in the quadrant the turn takes it to.
TEST(WatermarkTransformTest, MarkedCornerLandsWhereTheTurnTakesIt) {
    struct Case {
        float rz;
        bool right, below;
    };
    // 270 and -90 are the same turn and must land the block in the same quadrant.
    const Case cases[] = {
        {0, false, false}, {90, true, false}, {180, true, true}, {-90, false, true}, {270, false, true}};
    // Opaque blue watermark with a 5 × 5 red block in its top-left corner.
    Image wm = solid(200, 100, {0, 0, 255, 255});
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) set_px(wm, x, y, {255, 0, 0, 255});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rz);
        auto t = transform_watermark_3d(wm, c.rz, 0.0f, 0.0f, 4.0f);
        ASSERT_TRUE(t);
        int red = 0;
        for (std::uint32_t y = 0; y < t->image.height(); ++y)
            for (std::uint32_t x = 0; x < t->image.width(); ++x) {
                const Px p = px(t->image, x, y);
                // Only strongly red, fully opaque pixels count, so pixels blended with the
                // transparent surround are left out.
                if (p[0] < 200 || p[3] != 255) continue;
                ++red;
                // Far from the centre in the expected direction (the block sits 45+ pixels off each axis).
                const std::int64_t dx = std::int64_t{x} - t->cx, dy = std::int64_t{y} - t->cy;
                EXPECT_EQ(dx > 0, c.right) << x << "," << y;
                EXPECT_EQ(dy > 0, c.below) << x << "," << y;
                EXPECT_GT(std::abs(dx), 40);
                EXPECT_GT(std::abs(dy), 40);
            }
        // The block has 25 pixels; at least 16 of them must survive resampling as clear red.
        EXPECT_GE(red, 16);
    }
}

// Drawn pixels in one row or column of the output.
int drawn_in_row(const Image& img, std::uint32_t y) {
    int n = 0;
    // A pixel counts as drawn when its alpha is not zero, including faint blends.
    for (std::uint32_t x = 0; x < img.width(); ++x) n += px(img, x, y)[3] != 0;
    return n;
}
int drawn_in_column(const Image& img, std::uint32_t x) {
    int n = 0;
    for (std::uint32_t y = 0; y < img.height(); ++y) n += px(img, x, y)[3] != 0;
    return n;
}

TEST(WatermarkTransformTest, TiltBringsOneEdgeTowardTheViewer) {
    struct Case {
        float rx, ry;
        const char* larger;  // which edge is drawn longer
    };
    const Case cases[] = {{40, 0, "top"}, {-40, 0, "bottom"}, {0, 60, "right"}, {0, -60, "left"}};
    const Image wm = opaque_pattern(200, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.larger);
        // y tilts use the nearest distance, 1, and x tilts use 2. The thresholds below are 2× for
        // the side edges and 5/4 for the top and bottom edges.
        auto t = transform_watermark_3d(wm, 0.0f, c.rx, c.ry, c.ry != 0 ? 1.0f : 2.0f);
        ASSERT_TRUE(t);
        const Image& o = t->image;
        // The second row/column from each side of the frame is the first one inside the shape's extent.
        const int top = drawn_in_row(o, 3), bottom = drawn_in_row(o, o.height() - 4);
        const int left = drawn_in_column(o, 3), right = drawn_in_column(o, o.width() - 4);
        const std::string larger = c.larger;
        if (larger == "top") {
            // Integer arithmetic, e.g. a bottom row of 100 drawn pixels requires more than 125 on
            // top.
            EXPECT_GT(top, bottom * 5 / 4);
        }
        if (larger == "bottom") {
            EXPECT_GT(bottom, top * 5 / 4);
        }
        if (larger == "right") {
            EXPECT_GT(right, left * 2);
        }
        if (larger == "left") {
            EXPECT_GT(left, right * 2);
        }
    }
}

// Perspective below 1, negative, -infinity and NaN must act exactly as 1; values above 20 and
// +infinity must act as 20. Both pixels and anchor are compared.
TEST(WatermarkTransformTest, PerspectiveIsClampedToOneThroughTwenty) {
    const Image wm = opaque_pattern(60, 30);
    const float pairs[][2] = {{0.25f, 1.0f}, {-3.0f, 1.0f},  {-kInf, 1.0f},
                              {kNaN, 1.0f},  {50.0f, 20.0f}, {kInf, 20.0f}};
    for (const auto& pr : pairs) {
        SCOPED_TRACE(testing::Message() << pr[0] << " acts as " << pr[1]);
        auto got = transform_watermark_3d(wm, 10.0f, 20.0f, 50.0f, pr[0]);
        auto want = transform_watermark_3d(wm, 10.0f, 20.0f, 50.0f, pr[1]);
        ASSERT_TRUE(got && want);
        EXPECT_TRUE(same_pixels(got->image, want->image));
        EXPECT_EQ(got->cx, want->cx);
        EXPECT_EQ(got->cy, want->cy);
    }
    // The clamp bounds themselves give different pictures, so the comparisons above are not vacuous.
    auto near = transform_watermark_3d(wm, 10.0f, 20.0f, 50.0f, 1.0f);
    auto far = transform_watermark_3d(wm, 10.0f, 20.0f, 50.0f, 20.0f);
    ASSERT_TRUE(near && far);
    // Different widths at 1 and 20 show that the perspective value reaches the output, so matching
    // the clamp bound is a real check.
    EXPECT_NE(near->image.width(), far->image.width());
}

// Every pixel that is not fully transparent must be exactly the source colour, with alpha 255, so
// resampling may not fade or tint a lone pixel.
TEST(WatermarkTransformTest, SinglePixelWatermarkDrawsOnlyItsColour) {
    const Image wm = solid(1, 1, {200, 100, 50, 255});
    auto t = transform_watermark_3d(wm, 30.0f, 0.0f, 0.0f, 4.0f);
    ASSERT_TRUE(t);
    int drawn = 0;
    for (std::uint32_t y = 0; y < t->image.height(); ++y)
        for (std::uint32_t x = 0; x < t->image.width(); ++x) {
            const Px p = px(t->image, x, y);
            if (p == Px{0, 0, 0, 0}) continue;
            EXPECT_EQ(p, (Px{200, 100, 50, 255})) << x << "," << y;
            ++drawn;
        }
    EXPECT_GE(drawn, 1);
}

// A steep tilt at the shortest distance projects far wider than the size limit: the output stops at 16384
// columns and the shape runs into its right edge instead of being shrunk.
TEST(WatermarkTransformTest, ExtremeProjectionIsCutAtTheSizeLimit) {
    // 4000 × 2 tilted 80 degrees about y at distance 1 projects far past the limit; the 2-pixel
    // height keeps the other side small.
    const Image wm = opaque_pattern(4000, 2);
    auto t = transform_watermark_3d(wm, 0.0f, 0.0f, 80.0f, 1.0f);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->image.width(), 16384u);
    EXPECT_LT(t->image.height(), 16384u);
    // Column 0 stays empty as part of the frame, while the last column is still drawn, so the
    // shape was cut rather than shrunk to fit.
    EXPECT_EQ(drawn_in_column(t->image, 0), 0);
    EXPECT_GT(drawn_in_column(t->image, t->image.width() - 1), 0);
}

TEST(WatermarkTransformTest, OtherLayoutsAreConvertedFirst) {
    const Image rgb = test::pattern(40, 20, Layout::Rgb8);
    // An RGB source and its RGBA conversion must give byte-identical results, both flat and turned
    // 30 degrees.
    const Image rgba = *convert(rgb, Layout::Rgba8);
    for (float rz : {0.0f, 30.0f}) {
        auto a = transform_watermark_3d(rgb, rz, 0.0f, 0.0f, 4.0f);
        auto b = transform_watermark_3d(rgba, rz, 0.0f, 0.0f, 4.0f);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(same_pixels(a->image, b->image));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Opacity and blending

TEST(WatermarkOpacityTest, AlphaIsScaledAndRoundedHalfAwayFromZero) {
    // Only alpha changes; colour bytes stay as they are. Opacity is clamped to 0..1, with NaN as
    // 0.
    struct Case {
        std::uint8_t alpha;
        float opacity;
        std::uint8_t want;
    };
    const Case cases[] = {
        {255, 0.5f, 128},   // 127.5 rounds up
        {3, 0.5f, 2},       // 1.5 rounds up
        {1, 0.5f, 1},       // 0.5 rounds up
        {100, 0.3f, 30},    // 30.0000019
        {200, 0.75f, 150},  //
        {255, 1.0f, 255},   //
        {255, 0.0f, 0},     //
        {255, -1.0f, 0},    // below 0 acts as 0
        {77, 2.0f, 77},     // above 1 acts as 1
        {255, kNaN, 0},     // NaN acts as 0
        {0, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.alpha} << " x " << c.opacity);
        // Two pixels, so a loop that stopped after the first pixel would fail.
        Image img = solid(2, 1, {11, 22, 33, c.alpha});
        apply_opacity(img, c.opacity);
        for (std::uint32_t x = 0; x < 2; ++x) EXPECT_EQ(px(img, x, 0), (Px{11, 22, 33, c.want}));
    }
}

// Each expected pixel was worked out by hand from the straight-alpha rule in single precision with
// truncation, e.g. 128/255 over opaque blue: a = 0.99999994, so the alpha truncates to 254.
TEST(WatermarkBlendTest, OnePixelCompositionFollowsStraightAlphaSourceOver) {
    struct Case {
        Px top, base, want;
    };
    const Case cases[] = {
        {{200, 100, 50, 0}, {10, 20, 30, 40}, {10, 20, 30, 40}},       // transparent: base kept
        {{200, 100, 50, 255}, {10, 20, 30, 40}, {200, 100, 50, 255}},  // opaque: replaced
        {{255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 254}},
        {{200, 100, 50, 128}, {10, 20, 30, 64}, {162, 84, 46, 159}},
        {{90, 180, 240, 51}, {250, 128, 8, 200}, {211, 140, 64, 211}},
        {{17, 34, 51, 1}, {0, 0, 0, 0}, {17, 34, 51, 1}},
        {{255, 255, 255, 254}, {0, 0, 0, 255}, {254, 254, 254, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.top[0]} << "," << int{c.top[3]} << " over " << int{c.base[0]}
                                        << "," << int{c.base[3]});
        // Box and watermark are both 1 × 1 at (0, 0), so no scaling takes place and only the blend
        // is tested. In the red-over-blue row, red comes to 255 × 128/255 = 128 and blue to 255 ×
        // 127/255 = 127.
        auto out = compose_watermark_images(solid(1, 1, c.base), solid(1, 1, c.top), box(1, 1, 0, 0));
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(px(*out, 0, 0), c.want);
    }
}

// Opacity is applied to alpha before the blend. For example, 0.5 turns 255 into 128 (127.5 rounded
// up), giving the red-over-blue result of the one-pixel test; 0.2 turns 255 into 51.
TEST(WatermarkBlendTest, OpacityFadesTheWatermarkBeforeBlending) {
    struct Case {
        float opacity;
        Px want;
    };
    const Case cases[] = {
        {1.0f, {255, 0, 0, 255}},  {2.0f, {255, 0, 0, 255}},  // above 1 acts as 1
        {0.0f, {0, 0, 255, 255}},  {-1.0f, {0, 0, 255, 255}},
        {kNaN, {0, 0, 255, 255}},  {0.5f, {128, 0, 127, 254}},  // alpha 128 blended
        {0.2f, {51, 0, 204, 255}},                              // alpha 51 blended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        // The 4 × 4 box matches the watermark size at (2, 2), so pixels 2..5 in each direction are
        // inside and the rest must stay blue.
        MergeTask task = box(4, 4, 2, 2);
        task.opacity = c.opacity;
        auto out =
            compose_watermark_images(solid(8, 8, {0, 0, 255, 255}), solid(4, 4, {255, 0, 0, 255}), task);
        ASSERT_TRUE(out);
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
                EXPECT_EQ(px(*out, x, y), inside ? c.want : (Px{0, 0, 255, 255})) << x << "," << y;
            }
    }
}

// For a writer that drops alpha, an opaque base is blended as RGB in place. Every watermark alpha from 0 to
// 255 over varied base colours must give exactly the colours of the RGBA canvas (whose alpha may truncate to
// 254).
TEST(WatermarkBlendTest, RgbCanvasHasTheColoursOfTheRgbaCanvas) {
    const Layout bases[] = {Layout::Rgb8, Layout::L8, Layout::Rgb16};
    for (Layout base_layout : bases) {
        SCOPED_TRACE(layout_name(base_layout));
        const Image base = test::pattern(20, 20, base_layout);
        Image wm = test::pattern(16, 16, Layout::Rgba8);
        // The 16 × 16 watermark has 256 pixels, and each takes its index as alpha, so every alpha
        // value from 0 to 255 occurs once.
        for (std::size_t i = 0; i < 256; ++i) wm.data()[i * 4 + 3] = static_cast<std::uint8_t>(i);
        MergeTask task = box(16, 16, 3, 2);
        task.opacity = 0.9f;
        // The last argument selects the canvas. As the layout checks show, true gives Rgba8, and
        // false with an alpha-free base gives Rgb8.
        auto rgba = compose_watermark_images(copy_of(base), copy_of(wm), task, true);
        auto rgb = compose_watermark_images(copy_of(base), copy_of(wm), task, false);
        ASSERT_TRUE(rgba && rgb);
        EXPECT_EQ(rgba->layout(), Layout::Rgba8);
        EXPECT_EQ(rgb->layout(), Layout::Rgb8);
        // The colours as stored, alpha aside: a conversion to RGB would blend them onto white where the
        // canvas's alpha rounded below opaque.
        Image want = *Image::create(rgba->width(), rgba->height(), Layout::Rgb8);
        for (std::uint32_t y = 0; y < want.height(); ++y)
            for (std::uint32_t x = 0; x < want.width(); ++x)
                std::copy_n(rgba->row(y) + x * 4, 3, want.row(y) + x * 3);
        EXPECT_TRUE(same_pixels(*rgb, want));
    }
    // A base with its own alpha keeps the RGBA canvas: its alpha takes part in the blend.
    MergeTask task = box(4, 4, 0, 0);
    task.opacity = 0.5f;
    // A base with alpha 64 stays on the RGBA canvas even when false is passed.
    auto out =
        compose_watermark_images(solid(4, 4, {0, 0, 255, 64}), solid(4, 4, {255, 0, 0, 255}), task, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->layout(), Layout::Rgba8);
}

// ---------------------------------------------------------------------------------------------------------------
// Placement

// The flat watermark's pixels drawn over the base (already RGBA) at (x, y), computed independently.
Image paste(const Image& base_rgba, const Image& wm, std::int64_t x, std::int64_t y) {
    // A plain copy without blending. It matches the composition only because the opaque watermark
    // replaces base pixels outright.
    Image out = copy_of(base_rgba);
    for (std::uint32_t j = 0; j < wm.height(); ++j)
        for (std::uint32_t i = 0; i < wm.width(); ++i) {
            // 64-bit sums keep x + i from overflowing near the int32 limits tested below.
            const std::int64_t bx = x + i, by = y + j;
            if (bx < 0 || by < 0 || bx >= out.width() || by >= out.height()) continue;
            set_px(out, static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(by), px(wm, i, j));
        }
    return out;
}

TEST(WatermarkPlacementTest, UnturnedWatermarkHasItsTopLeftCornerAtXY) {
    struct Case {
        std::uint32_t w, h;
        std::int32_t x, y;
    };
    // Positions at the int32 limits must place nothing, without wrapping into the picture.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {10, 6, 7, 5},    {101, 3, 2, 1},    {11, 7, 0, 0},    // odd sides: anchor w div 2 cancels
        {10, 6, -5, -3},  {10, 6, 115, 37},  {10, 6, -9, 38},  // cut at the edges
        {10, 6, -10, 0},  {10, 6, 120, 0},   {10, 6, 0, 40},   // just outside
        {10, 6, 1000, 0}, {10, 6, 0, -1000}, {10, 6, kMin, kMin}, {10, 6, kMax, kMax},
    };
    // The base has no alpha: the result is its RGBA form with the watermark drawn in.
    const Image base = test::pattern(120, 40, Layout::Rgb8);
    const Image base_rgba = *convert(base, Layout::Rgba8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
        const Image wm = opaque_pattern(c.w, c.h);
        // The watermark is already 10 × 6 or similar at box size, so no resampling takes place and
        // the paste is exact.
        auto out = compose_watermark_images(copy_of(base), copy_of(wm), box(c.w, c.h, c.x, c.y));
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->layout(), Layout::Rgba8);
        EXPECT_TRUE(same_pixels(*out, paste(base_rgba, wm, c.x, c.y)));
    }
}

TEST(WatermarkPlacementTest, OutsideOrEmptyWatermarkLeavesTheBaseAsRgba) {
    const Image base = test::pattern(50, 30, Layout::Rgb16);
    const Image want = *convert(base, Layout::Rgba8);
    // The cases are: zero width, zero height, or both; right of the 50-wide base (x = 50); above
    // it (y = -10 with height 10); and below it (y = 30).
    std::vector<MergeTask> tasks = {box(0, 10, 5, 5),   box(10, 0, 5, 5),    box(0, 0, 5, 5),
                                    box(10, 10, 50, 0), box(10, 10, 0, -10), box(10, 10, -10, 30)};
    // A turned mark placed far off the base must also leave it untouched.
    MergeTask turned = box(10, 10, 300, 300);
    turned.rotate_z = 45;
    tasks.push_back(turned);
    // Opacity 0 removes the mark even when it is tilted.
    MergeTask faded = box(10, 10, 5, 5);
    faded.opacity = 0;
    faded.rotate_y = 20;
    tasks.push_back(faded);
    for (const MergeTask& t : tasks) {
        SCOPED_TRACE(testing::Message() << t.wm_w << "x" << t.wm_h << " at " << t.x << "," << t.y);
        auto out = compose_watermark_images(copy_of(base), opaque_pattern(10, 10), t);
        ASSERT_TRUE(out) << out.error();
        // The result is the base converted to RGBA8, with no pixel changed.
        EXPECT_TRUE(same_pixels(*out, want));
    }
}

// rotate_z 90 on a 200 × 100 box at (0, 0): T is 105 × 204 with anchor (52, 102), so its top-left corner sits
// at (100 - 52, 50 - 102) = (48, -52) and its top 52 rows fall outside the base.
TEST(WatermarkPlacementTest, TurnedWatermarkKeepsItsCentreOnTheBoxCentre) {
    const Image wm = opaque_pattern(200, 100);
    const Image base = solid(300, 200, {9, 9, 9, 255});
    auto t = transform_watermark_3d(wm, 90.0f, 0.0f, 0.0f, 4.0f);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->cx, 52);
    ASSERT_EQ(t->cy, 102);
    MergeTask task = box(200, 100, 0, 0);
    task.rotate_z = 90;
    auto out = compose_watermark_images(copy_of(base), copy_of(wm), task);
    ASSERT_TRUE(out);
    int covered = 0;
    for (std::uint32_t by = 0; by < 200; ++by)
        for (std::uint32_t bx = 0; bx < 300; ++bx) {
            // Base pixel (bx, by) shows pixel (bx - 48, by + 52) of T, by the offset worked out
            // above the test.
            const std::int64_t tx = std::int64_t{bx} - 48, ty = std::int64_t{by} + 52;
            Px want{9, 9, 9, 255};
            if (tx >= 0 && ty >= 0 && tx < t->image.width() && ty < t->image.height()) {
                const Px tp = px(t->image, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
                // A quarter turn of an opaque picture gives only opaque or transparent pixels, so
                // each base pixel is either replaced outright or kept.
                if (tp[3] == 255) {
                    want = tp;
                    ++covered;
                }
            }
            ASSERT_EQ(px(*out, bx, by), want) << bx << "," << by;
        }
    // Rows 52.. of T reach the base: about 100 columns × 150 rows of the picture.
    EXPECT_GT(covered, 100 * 140);
}

// The picture is mirrored first and the mirrored picture turned; turning first and mirroring after would
// put the slant the other way.
TEST(WatermarkPlacementTest, MirrorHappensBeforeTheTurn) {
    const Image wm = opaque_pattern(60, 30);
    const Image base = solid(200, 200, {9, 9, 9, 255});
    MergeTask task = box(60, 30, 70, 80);
    task.mirror = true;
    task.rotate_z = 30;
    auto out = compose_watermark_images(copy_of(base), copy_of(wm), task);
    ASSERT_TRUE(out);

    Image flipped = copy_of(wm);
    // Mirroring first, as the task does.
    flip_horizontal(flipped);
    auto mirrored_then_turned = transform_watermark_3d(flipped, 30.0f, 0.0f, 0.0f, 4.0f);
    auto turned = transform_watermark_3d(wm, 30.0f, 0.0f, 0.0f, 4.0f);
    ASSERT_TRUE(mirrored_then_turned && turned);
    Image turned_then_mirrored = std::move(turned->image);
    // The other order: turn first, then mirror the result.
    flip_horizontal(turned_then_mirrored);

    // Places a picture so its anchor lands on the box centre (70 + 60/2, 80 + 30/2) = (100, 95).
    auto place = [&](const Image& t, std::int32_t cx, std::int32_t cy) {
        Image b = copy_of(base);
        overlay_rgba8(b, t, 70 + 30 - cx, 80 + 15 - cy);
        return b;
    };
    EXPECT_TRUE(same_pixels(
        *out, place(mirrored_then_turned->image, mirrored_then_turned->cx, mirrored_then_turned->cy)));
    EXPECT_FALSE(same_pixels(
        *out, place(turned_then_mirrored,
                    static_cast<std::int32_t>(turned_then_mirrored.width()) - 1 - turned->cx, turned->cy)));
}

// A 7 × 5 mark stretched to a 21 × 10 box at (3, 4) must equal the same mark resized with Lanczos3
// and overlaid there. This shows composition adds no other filtering when there is no turn or
// fade.
TEST(WatermarkScaleTest, WatermarkIsScaledWithLanczos3ToTheBox) {
    const Image wm = opaque_pattern(7, 5);
    const Image base = solid(40, 30, {9, 9, 9, 255});
    auto out = compose_watermark_images(copy_of(base), copy_of(wm), box(21, 10, 3, 4));
    ASSERT_TRUE(out) << out.error();
    auto scaled = resize(wm, 21, 10, Filter::Lanczos3);
    ASSERT_TRUE(scaled) << scaled.error();
    Image want = copy_of(base);
    overlay_rgba8(want, *scaled, 3, 4);
    EXPECT_TRUE(same_pixels(*out, want));
}

TEST(WatermarkScaleTest, ImpossibleWatermarkSizeFailsWithText) {
    // Box sides at the largest uint32 value cannot be resized into memory; the result must be an
    // error with text, not a crash.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{4294967295u, 4294967295u},
                                                             {4294967295u, 100000u}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto out = compose_watermark_images(solid(4, 4, {1, 2, 3, 255}), solid(3, 3, {9, 9, 9, 255}),
                                            box(w, h, 0, 0));
        ASSERT_FALSE(out);
        EXPECT_FALSE(out.error().empty());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Files: merge_job, merge_one, get_merge_preview

void write_png(const std::string& path, const Image& img) {
    // ASSERT inside a void helper ends only this helper; callers continue after a failed encode.
    auto bytes = codecs::png_encode(img);
    ASSERT_TRUE(bytes) << bytes.error();
    test::write_bytes(path, *bytes);
}

// Decodes standard base64 for the preview check. Characters outside the alphabet, '=' padding
// included, are skipped. Each character adds 6 bits, and a byte is emitted once 8 are pending.
// Worked example: "TWE=" gives 19, 22, 4, which emit 0x4D then 0x61, with 2 leftover bits dropped.
std::vector<std::uint8_t> base64_decode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = val(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Casting to uint8_t keeps only the low 8 bits of acc >> bits, so the older bits still
            // held in acc do not matter.
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// Fixture: a 40 × 30 RGB base and a 10 × 8 opaque mark written as PNG into a temporary directory.
// The task places the mark at (5, 6), turned 20 degrees at opacity 0.7, and saves into an out
// directory that does not exist yet.
class WatermarkFileTest : public testing::Test {
  protected:
    void SetUp() override {
        base_ = test::pattern(40, 30, Layout::Rgb8);
        wm_ = opaque_pattern(10, 8);
        base_path_ = dir_ / "base.png";
        wm_path_ = dir_ / "mark.png";
        write_png(base_path_, base_);
        write_png(wm_path_, wm_);
        task_ = box(10, 8, 5, 6);
        task_.rotate_z = 20;
        task_.opacity = 0.7f;
        task_.base_path = base_path_;
        task_.wm_path = wm_path_;
        task_.save_path = dir_ / "out/result.png";
    }
    Image expected() const {
        // The in-memory composition from the same pixels; PNG round trips are lossless, so file
        // results must match it exactly.
        auto img = compose_watermark_images(copy_of(base_), copy_of(wm_), task_);
        EXPECT_TRUE(img);
        return std::move(*img);
    }

    test::TempDir dir_;
    Image base_, wm_;
    std::string base_path_, wm_path_;
    MergeTask task_;
};

TEST_F(WatermarkFileTest, JobWritesTheCompositionToSavePath) {
    const auto base_bytes = test::read_bytes(base_path_);
    // Existing::Replace overwrites whatever is at the save path; the answer is the path actually
    // written.
    auto written = merge_job(task_, Existing::Replace);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, task_.save_path);
    auto back = open_image(*written);
    ASSERT_TRUE(back) << back.error();
    const Image want = expected();
    EXPECT_TRUE(same_pixels(*back, want));
    // The base file's bytes must be unchanged when the result goes elsewhere.
    EXPECT_EQ(test::read_bytes(base_path_), base_bytes);

    // Another reader sees the same pixels.
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
    // ImageMagick's convert prints the file's pixels as raw 8-bit RGBA on standard output.
    const std::string cmd = "convert '" + *written + "' -depth 8 rgba:-";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // One byte more than expected, so output longer than the picture would show as a count
    // mismatch.
    std::vector<std::uint8_t> raw(want.byte_size() + 1);
    const std::size_t n = std::fread(raw.data(), 1, raw.size(), p);
    ::pclose(p);
    ASSERT_EQ(n, want.byte_size());
    EXPECT_EQ(std::memcmp(raw.data(), want.data(), n), 0);
}

TEST_F(WatermarkFileTest, MergeOneReplacesTheBaseInPlace) {
    // Saving onto the base path replaces the base with the composition.
    task_.save_path = base_path_;
    const Image want = expected();
    EXPECT_TRUE(merge_one(task_));
    auto back = open_image(base_path_);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_pixels(*back, want));
}

// A batch shapes its mark once; a task shaped otherwise, or a watermark file changed in between, gets its
// own.
TEST_F(WatermarkFileTest, EachTaskDrawsItsOwnMarkAfterTheMarkIsKept) {
    const auto result_of = [&](const MergeTask& t) {
        auto written = merge_job(t, Existing::Replace);
        EXPECT_TRUE(written) << written.error();
        auto back = open_image(t.save_path);
        EXPECT_TRUE(back) << back.error();
        return std::move(*back);
    };
    const auto changes = std::to_array<std::pair<const char*, std::function<void(MergeTask&)>>>({
        {"same", [](MergeTask&) {}},
        {"box", [](MergeTask& t) { t.wm_w = 12, t.wm_h = 9; }},
        {"position", [](MergeTask& t) { t.x = 20; }},
        {"opacity", [](MergeTask& t) { t.opacity = 0.3f; }},
        {"turn", [](MergeTask& t) { t.rotate_z = 45; }},
        {"tilt", [](MergeTask& t) { t.rotate_x = 30, t.rotate_y = 20; }},
        {"depth", [](MergeTask& t) { t.rotate_x = 30, t.perspective = 3; }},
        {"mirror", [](MergeTask& t) { t.mirror = true; }},
    });
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Runs the fixture task first, so any mark kept from that run belongs to it. The changed
        // task must then draw its own mark rather than reuse that one.
        result_of(task_);  // the memo now holds the fixture task's mark
        MergeTask t = task_;
        change(t);
        const Image got = result_of(t);
        auto want = compose_watermark_images(copy_of(base_), copy_of(wm_), t);
        ASSERT_TRUE(want);
        EXPECT_TRUE(same_pixels(got, *want));
    }
    // The same file name, new content: the next task draws the new picture.
    result_of(task_);
    const Image other = solid(10, 8, {200, 30, 40, 255});
    // Same path, new pixels; the next run must read the file again rather than use a mark kept
    // from before.
    write_png(wm_path_, other);
    auto want = compose_watermark_images(copy_of(base_), copy_of(other), task_);
    ASSERT_TRUE(want);
    EXPECT_TRUE(same_pixels(result_of(task_), *want));
}

TEST_F(WatermarkFileTest, KeepingExistingFilesWritesBesideThem) {
    std::filesystem::create_directories(dir_ / "out");
    test::write_text(task_.save_path, "not mine");
    // With Existing::Keep, the occupied save path is left alone and the result goes to another
    // path.
    auto written = merge_job(task_, Existing::Keep);
    ASSERT_TRUE(written) << written.error();
    EXPECT_NE(*written, task_.save_path);
    // The foreign file keeps its exact bytes.
    EXPECT_EQ(test::read_bytes(task_.save_path),
              (std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'm', 'i', 'n', 'e'}));
    auto back = open_image(*written);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_pixels(*back, expected()));
}

TEST_F(WatermarkFileTest, UnreadableInputsFailWithTheLoadersTextBaseFirst) {
    const std::string missing = dir_ / "missing.png";
    const std::string text_file = dir_ / "notes.png";
    test::write_text(text_file, "this is not a picture");
    struct Case {
        std::string base, wm, failing;
    };
    // With both inputs unreadable, the base's error is the one reported, as the third row shows.
    const Case cases[] = {
        {missing, wm_path_, missing},
        {base_path_, missing, missing},
        {text_file, missing, text_file},  // the base is opened first
        {base_path_, text_file, text_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.wm);
        task_.base_path = c.base;
        task_.wm_path = c.wm;
        // The expected text comes from open_image itself, so each entry point must pass the
        // loader's message through unchanged.
        const std::string want = open_image(c.failing).error();
        ASSERT_FALSE(want.empty());
        auto job = merge_job(task_, Existing::Replace);
        ASSERT_FALSE(job);
        EXPECT_EQ(job.error(), want);
        EXPECT_FALSE(merge_one(task_));
        auto preview = get_merge_preview(task_, 100, 100);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error(), want);
        // No entry point leaves a file behind when an input fails.
        EXPECT_FALSE(test::file_exists(task_.save_path));
    }
}

// A result written as JPEG keeps no alpha: a JPEG base (streamed through the blend, quality 90) or any base
// saved under a JPEG name (quality 75) must give the file the RGBA composition would give, byte for byte.
TEST_F(WatermarkFileTest, JpegResultIsTheRgbaCompositionEncoded) {
    struct Case {
        const char* base_name;
        Layout stored;  // pixels written into the base file
        const char* save_name;
        int quality;
    };
    const Case cases[] = {
        {"photo.jpg", Layout::Rgb8, "out/photo.jpg", 90},
        {"grey.JPEG", Layout::L8, "out/grey.png", 90},  // a JPEG source writes JPEG whatever the name says
        {"tall.jpg", Layout::Rgb8, "out/tall.jpg", 90},
        {"plain.png", Layout::Rgb8, "out/plain.jpg", 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base_name);
        const std::string path = dir_ / c.base_name;
        const bool tall = std::string(c.base_name) == "tall.jpg";
        // The tall base is 23 × 70 instead of 40 × 30.
        const Image pixels = test::pattern(tall ? 23 : 40, tall ? 70 : 30, c.stored);
        // PNG-named bases are stored losslessly; the others are JPEG at quality 92, so the
        // expected result starts from the decoded JPEG pixels, not the pattern.
        auto encoded = std::string(c.base_name).ends_with(".png") ? codecs::png_encode(pixels)
                                                                  : codecs::jpeg_encode_quality(pixels, 92);
        ASSERT_TRUE(encoded);
        test::write_bytes(path, *encoded);
        task_.base_path = path;
        task_.save_path = dir_ / c.save_name;
        // At y = 40 on the 70-high photo, the mark spans rows well inside the image rather than
        // its top.
        task_.y = tall ? 40 : 6;  // across strip boundaries of a taller photo
        auto written = merge_job(task_, Existing::Replace);
        ASSERT_TRUE(written) << written.error();

        auto decoded_base = open_image(path);
        ASSERT_TRUE(decoded_base);
        // Expected bytes: the decoded base composed on the RGBA canvas, then JPEG-encoded at the
        // case's quality and compared byte for byte with the file.
        auto rgba = compose_watermark_images(std::move(*decoded_base), copy_of(wm_), task_);
        ASSERT_TRUE(rgba);
        ASSERT_EQ(rgba->layout(), Layout::Rgba8);
        auto want = codecs::jpeg_encode_quality(*rgba, c.quality);
        ASSERT_TRUE(want);
        EXPECT_EQ(test::read_bytes(*written), *want);
    }
}

TEST_F(WatermarkFileTest, WriterFailureAnswersFalse) {
    // An extension with no known writer makes merge_one answer false and leaves no file.
    task_.save_path = dir_ / "result.unknownext";
    EXPECT_FALSE(merge_one(task_));
    EXPECT_FALSE(test::file_exists(task_.save_path));
}

TEST_F(WatermarkFileTest, PreviewIsTheCompositionFittedAndWritesNothing) {
    struct Case {
        std::uint32_t max_w, max_h, want_w, want_h;
    };
    // The 40 × 30 result fitted into 20 × 100 scales by 0.5 to 20 × 15. A 100 × 100 limit is
    // larger than the result, so it stays 40 × 30 and must match the full composition.
    const Case cases[] = {{20, 100, 20, 15}, {100, 100, 40, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.max_w << "x" << c.max_h);
        auto url = get_merge_preview(task_, c.max_w, c.max_h);
        ASSERT_TRUE(url) << url.error();
        const std::string prefix = "data:image/png;base64,";
        // rfind from position 0 only matches at the start, so this checks the data-URL prefix.
        ASSERT_EQ(url->rfind(prefix, 0), 0u);
        const auto png = base64_decode(url->substr(prefix.size()));
        auto img = codecs::png_decode(png, codecs::DecodeOptions{});
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width(), c.want_w);
        EXPECT_EQ(img->height(), c.want_h);
        if (c.want_w == 40) {
            EXPECT_TRUE(same_pixels(*img, expected()));
        }
    }
    EXPECT_FALSE(test::file_exists(task_.save_path));
    // The preview must not even create the save path's directory.
    EXPECT_FALSE(test::file_exists(dir_ / "out"));
}

}  // namespace
}  // namespace vellumo
