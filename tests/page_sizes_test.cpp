// Sizes the page chooses (a crop rectangle, a watermark box) are held to the one per-image limit: refused
// with a text before anything of that size is allocated.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands.hpp"
#include "imaging/limits.hpp"
#include "imaging/save.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;
using Kind = app::CommandResult::Kind;

// The texts below round up to whole MiB and count four bytes per pixel for the checked sizes. For
// example, 60000 × 60000 × 4 = 14.4e9 bytes ≈ 13732.9 MiB, shown as 13733.
TEST(ImageLimit, CountsTheImageAndItsWorkingMemory) {
    // `working` is extra memory counted on top of the pixels themselves.
    struct Case {
        std::uint32_t w, h;
        Layout layout;
        // Whether check_image_limit must return a value (fits) or an error.
        std::uint64_t working;
        bool fits;
    } cases[] = {
        {16384, 8192, Layout::Rgba8, 0, true},  // exactly 512 MiB
        {16384, 8193, Layout::Rgba8, 0, false},
        {16384, 8192, Layout::Rgba8, 1, false},  // the working memory counts
        {16384, 16384, Layout::L8, 256u << 20, true},
        {8192, 8192, Layout::Rgba32F, 0, false},
        {4294967295u, 4294967295u, Layout::Rgba32F, 0, false},  // beyond 64 bits
        {0, 4294967295u, Layout::Rgba8, 0, true},
    };
    for (const Case& c : cases) {
        // "The crop" becomes the start of the refusal text.
        const auto r = check_image_limit("The crop", c.w, c.h, c.layout, c.working);
        EXPECT_EQ(r.has_value(), c.fits) << c.w << " × " << c.h;
    }
    // 16384 × 8192 × 4 is exactly 512 MiB and fits, while one more row or one working byte does
    // not. For L8, 16384² × 1 = 256 MiB plus 256 MiB working also lands exactly on 512 MiB.
    EXPECT_EQ(check_image_limit("The crop", 60000, 60000, Layout::Rgba8).error(),
              "The crop is too large: 60000 × 60000 pixels need 13733 MiB, more than the 512 MiB one image "
              "may use");
}

class PageSizes : public ::testing::Test {
  protected:
    // Each test starts from a 30 × 20 image.
    void SetUp() override { ASSERT_TRUE(save_image(test::pattern(30, 20, Layout::Rgb8), "a.png", a)); }
    // Declared before `a` because members are initialised in declaration order, and `a` is built
    // from `t`.
    TempDir t;
    const std::string a = t / "a.png";

    // The JSON is built by hand as the page would send it. An empty result means the preview was
    // accepted.
    std::string crop_preview(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
        const auto r = app::dispatch("get_crop_preview",
                                     R"({"path":")" + a + R"(","x1":)" + std::to_string(x1) + R"(,"y1":)" +
                                         std::to_string(y1) + R"(,"x2":)" + std::to_string(x2) + R"(,"y2":)" +
                                         std::to_string(y2) + R"(,"maxW":1920,"maxH":1200})");
        return r.kind == Kind::Error ? r.error : "";
    }
    // The same 30 × 20 image serves as the watermark, drawn at wm_w × wm_h.
    std::string merge_preview(std::uint32_t wm_w, std::uint32_t wm_h) {
        const auto r = app::dispatch(
            "get_merge_preview",
            R"({"basePath":")" + a + R"(","wmPath":")" + a + R"(","wmW":)" + std::to_string(wm_w) +
                R"(,"wmH":)" + std::to_string(wm_h) +
                R"(,"x":0,"y":0,"opacity":1,"rotateZ":0,"rotateX":0,"rotateY":0,"mirror":false,"perspective":4,"maxW":1920,"maxH":1200})");
        return r.kind == Kind::Error ? r.error : "";
    }
};

TEST_F(PageSizes, CropRectanglesBeyondTheLimit) {
    // The rectangle may extend far outside the 30 × 20 image; its size is x2 − x1 by y2 − y1, not
    // the part that overlaps the picture.
    EXPECT_EQ(crop_preview(-30000, -30000, 30000, 30000),
              "The crop is too large: 60000 × 60000 pixels need 13733 MiB, more than the 512 MiB one image "
              "may use");
    // 30000² × 4 = 3.6e9 bytes ≈ 3433.2 MiB, rounded up to 3434.
    EXPECT_EQ(
        crop_preview(0, 0, 30000, 30000),
        "The crop is too large: 30000 × 30000 pixels need 3434 MiB, more than the 512 MiB one image may use");
    EXPECT_EQ(
        crop_preview(-30000, 0, 0, 30000),
        "The crop is too large: 30000 × 30000 pixels need 3434 MiB, more than the 512 MiB one image may use");
    // Sizes the page really sends are untouched.
    EXPECT_EQ(crop_preview(-10, -10, 40, 30), "");
    EXPECT_EQ(crop_preview(2000, 2000, 3000, 2500), "");

    // The job refuses the same way and writes nothing.
    const std::string out = t / "out.png";
    const auto r =
        app::dispatch("crop_single", R"({"task":{"src_path":")" + a +
                                         R"(","x1":-30000,"y1":-30000,"x2":30000,"y2":30000,"save_path":")" +
                                         out + R"("},"keepOriginal":false})");
    // The job reports only a generic failure naming the source, not the limit text.
    EXPECT_EQ(r.error, "Failed to crop: " + a);
    // The refusal happens before anything is written.
    EXPECT_FALSE(test::file_exists(out));
}

TEST_F(PageSizes, WatermarkBoxesBeyondTheLimit) {
    // 20000² × 4 = 1.6e9 bytes ≈ 1525.9 MiB, rounded up to 1526.
    EXPECT_EQ(
        merge_preview(20000, 20000),
        "The watermark is too large: 20000 × 20000 pixels need 1526 MiB, more than the 512 MiB one image may "
        "use");
    EXPECT_EQ(
        merge_preview(40000, 40000),
        "The watermark is too large: 40000 × 40000 pixels need 6104 MiB, more than the 512 MiB one image may "
        "use");
    // 40000 × 1 × 4 = 160000 bytes: a long thin box is fine.
    EXPECT_EQ(merge_preview(40000, 1), "");
    EXPECT_EQ(merge_preview(300, 200), "");

    const std::string out = t / "merged.png";
    const auto r = app::dispatch(
        "merge_single",
        R"({"task":{"base_path":")" + a + R"(","wm_path":")" + a +
            R"(","wm_w":20000,"wm_h":20000,"x":0,"y":0,"opacity":1,"rotate_z":0,"rotate_x":0,"rotate_y":0,"mirror":false,"perspective":4,"save_path":")" +
            out + R"("},"keepOriginal":false})");
    // As with crop, the job's text names only the source.
    EXPECT_EQ(r.error, "Failed to merge: " + a);
    EXPECT_FALSE(test::file_exists(out));
}

}  // namespace
}  // namespace vellumo
