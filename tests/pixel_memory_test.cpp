#include "imaging/pixel_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/image.hpp"

namespace vellumo {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

class PixelMemoryTest : public testing::Test {
  protected:
    void SetUp() override {
        pixel_memory::trim();  // other tests may have left idle buffers
        if (!pixel_memory::pooling()) GTEST_SKIP() << "sanitizer build: every buffer comes from malloc";
    }
    void TearDown() override { pixel_memory::trim(); }
};

TEST_F(PixelMemoryTest, GivenBackBufferServesTheNextImageOfTheSameSize) {
    std::size_t cap = 0;
    std::uint8_t* a = pixel_memory::acquire(12 * MiB, false, cap);
    ASSERT_NE(a, nullptr);
    EXPECT_GE(cap, 12 * MiB);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % (2 * MiB), 0u);  // huge-page aligned
    pixel_memory::release(a, cap);
    EXPECT_EQ(pixel_memory::cached_bytes(), cap);

    std::size_t cap2 = 0;
    std::uint8_t* b = pixel_memory::acquire(11 * MiB, false, cap2);
    EXPECT_EQ(b, a);
    EXPECT_EQ(cap2, cap);
    EXPECT_EQ(pixel_memory::cached_bytes(), 0u);
    pixel_memory::release(b, cap2);
}

TEST_F(PixelMemoryTest, ReusedBufferAskedZeroedIsZeroed) {
    std::size_t cap = 0;
    std::uint8_t* a = pixel_memory::acquire(6 * MiB, false, cap);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xAB, 6 * MiB);
    pixel_memory::release(a, cap);
    std::uint8_t* b = pixel_memory::acquire(6 * MiB, true, cap);
    ASSERT_EQ(b, a);
    EXPECT_TRUE(std::all_of(b, b + 6 * MiB, [](std::uint8_t v) { return v == 0; }));
    pixel_memory::release(b, cap);
}

// A small image must not tie up a photo-sized buffer, and keeping idle buffers must never make the process
// hold more than it already needed at once.
TEST_F(PixelMemoryTest, CacheNeverRaisesThePeak) {
    std::size_t big_cap = 0, small_cap = 0;
    std::uint8_t* big = pixel_memory::acquire(24 * MiB, false, big_cap);
    ASSERT_NE(big, nullptr);
    pixel_memory::release(big, big_cap);
    EXPECT_EQ(pixel_memory::cached_bytes(), big_cap);

    std::uint8_t* small = pixel_memory::acquire(4 * MiB, false, small_cap);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, big);
    // 24 MiB idle + 4 MiB in use would exceed the 24 MiB ever in use at once: the idle buffer went.
    EXPECT_EQ(pixel_memory::cached_bytes(), 0u);
    pixel_memory::release(small, small_cap);
}

TEST_F(PixelMemoryTest, TrimReturnsEveryIdleBuffer) {
    std::size_t c1 = 0, c2 = 0;
    std::uint8_t* a = pixel_memory::acquire(3 * MiB, false, c1);
    std::uint8_t* b = pixel_memory::acquire(3 * MiB, false, c2);
    ASSERT_TRUE(a && b);
    pixel_memory::release(a, c1);
    pixel_memory::release(b, c2);
    EXPECT_EQ(pixel_memory::cached_bytes(), c1 + c2);
    pixel_memory::trim();
    EXPECT_EQ(pixel_memory::cached_bytes(), 0u);
}

// Whatever the allocator does underneath, images keep their contract: a zeroed image is zero even when its
// buffer held an earlier image, and small images work as well as large ones.
TEST(ImageMemoryTest, ZeroedImagesAreZeroAfterReuse) {
    const std::uint32_t sizes[][2] = {{2000, 1500}, {3, 2}, {0, 7}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        {
            auto img = Image::create(s[0], s[1], Layout::Rgba8);
            ASSERT_TRUE(img) << img.error();
            if (img->byte_size()) std::memset(img->data(), 0x5A, img->byte_size());
        }
        auto z = Image::create_zeroed(s[0], s[1], Layout::Rgba8);
        ASSERT_TRUE(z) << z.error();
        ASSERT_EQ(z->byte_size(), std::size_t{s[0]} * s[1] * 4);
        EXPECT_TRUE(
            std::all_of(z->data(), z->data() + z->byte_size(), [](std::uint8_t v) { return v == 0; }));
    }
    pixel_memory::trim();
}

}  // namespace
}  // namespace vellumo
