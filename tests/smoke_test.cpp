/*
 * Checks that a freshly created 3×2 Rgb16 image reports 36 bytes, six per pixel.
 */
#include <gtest/gtest.h>

#include "imaging/image.hpp"

TEST(ImageTest, CreateKnowsItsSize) {
    auto img = vellumo::Image::create(3, 2, vellumo::Layout::Rgb16);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->byte_size(), 3u * 2u * 6u);
}
