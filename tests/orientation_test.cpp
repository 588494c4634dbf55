// The eight EXIF orientations as pixel moves, and the stored rectangle that matches an upright crop.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/orientation.hpp"
#include "imaging/pixel_ops.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

// A 3 × 2 grey image whose samples are 1..6 in reading order:
//   1 2 3
//   4 5 6
Image small_grid() {
    Image img = *Image::create(3, 2, Layout::L8);
    for (std::uint8_t i = 0; i < 6; ++i) img.data()[i] = static_cast<std::uint8_t>(i + 1);
    return img;
}

std::vector<std::uint8_t> samples(const Image& img) {
    return {img.bytes().begin(), img.bytes().end()};
}

TEST(Orientation, EachOfTheEightTurnsTheGridAsTheTagDescribes) {
    struct Case {
        int orientation;
        std::uint32_t w, h;
        std::vector<std::uint8_t> upright;
    };
    // What a viewer shows for the stored grid under each tag.
    const Case cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}},  // as stored
        {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // mirrored left-right
        {3, 3, 2, {6, 5, 4, 3, 2, 1}},  // half turn
        {4, 3, 2, {4, 5, 6, 1, 2, 3}},  // mirrored top-bottom
        {5, 2, 3, {1, 4, 2, 5, 3, 6}},  // transposed
        {6, 2, 3, {4, 1, 5, 2, 6, 3}},  // turned clockwise
        {7, 2, 3, {6, 3, 5, 2, 4, 1}},  // transversed
        {8, 2, 3, {3, 6, 2, 5, 1, 4}},  // turned anticlockwise
        {0, 3, 2, {1, 2, 3, 4, 5, 6}},  // out of range counts as 1
        {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto out = orient(small_grid(), c.orientation);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->width(), c.w);
        EXPECT_EQ(out->height(), c.h);
        EXPECT_EQ(samples(*out), c.upright);
        EXPECT_EQ(upright_size(3, 2, c.orientation), std::pair(c.w, c.h));
    }
}

TEST(Orientation, WidePixelsMoveWhole) {
    // 16-byte pixels (RGBA float) and an odd size: no sample of a pixel is left behind.
    const Image src = test::pattern(5, 3, Layout::Rgba32F);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto copy = src.clone();
        auto out = orient(std::move(*copy), o);
        ASSERT_TRUE(out);
        // Turning back with the inverse tag gives the source (6 and 8 undo each other; the rest undo
        // themselves).
        const int inverse = o == 6 ? 8 : o == 8 ? 6 : o;
        auto back = orient(std::move(*out), inverse);
        ASSERT_TRUE(back);
        EXPECT_EQ(samples(*back), samples(src));
    }
}

// Cutting the stored rectangle and turning the cut gives the cut of the turned picture, also for rectangles
// that reach outside (checked on the inside part: the crop's canvas handles the outside).
TEST(Orientation, StoredRectangleMatchesTheUprightCrop) {
    const Image src = test::pattern(7, 4, Layout::Rgb8);
    const Rect rects[] = {{0, 0, 7, 4}, {1, 1, 3, 2}, {2, 0, 4, 4}, {0, 3, 1, 4}, {3, 1, 4, 3}};
    for (int o = 1; o <= 8; ++o) {
        auto upright = orient(*src.clone(), o);
        ASSERT_TRUE(upright);
        for (Rect r : rects) {
            if (swaps_sides(o)) r = Rect{r.y1, r.x1, r.y2, r.x2};  // keep it inside the 4 × 7 picture
            SCOPED_TRACE(testing::Message()
                         << "o=" << o << " rect " << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2);
            auto want = crop_window(*upright, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
            auto s = stored_rect(r, 7, 4, o);
            ASSERT_TRUE(s);
            ASSERT_GE(s->x1, 0);
            ASSERT_GE(s->y1, 0);
            auto cut = crop_window(src, s->x1, s->y1, s->x2 - s->x1, s->y2 - s->y1);
            auto got = orient(std::move(*cut), o);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->width(), want->width());
            EXPECT_EQ(got->height(), want->height());
            EXPECT_EQ(samples(*got), samples(*want));
        }
    }
}

TEST(Orientation, RectangleOutsideMapsOutsideAndFarCoordinatesAreRefused) {
    // Left of the upright picture of a quarter turn clockwise lies below the stored image.
    auto s = stored_rect(Rect{-5, 0, -1, 2}, 7, 4, 6);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x1, 0);
    EXPECT_EQ(s->x2, 2);
    EXPECT_EQ(s->y1, 5);  // H - x2 = 4 + 1
    EXPECT_EQ(s->y2, 9);
    EXPECT_FALSE(stored_rect(Rect{INT64_MIN + 1, 0, 0, 1}, 7, 4, 3));
}

}  // namespace
}  // namespace vellumo
