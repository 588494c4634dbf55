// A picture with alpha written to a format without it shows as it looks over white; opaque pictures come out
// exactly as before.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/reduce.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

// Builds a 1×1 image and sets its first samples.size() samples by casting each double to the
// layout's sample type, with no rounding or clamping, so each case gives exact in-range values.
Image one_pixel(Layout layout, std::vector<double> samples) {
    Image img = *Image::create(1, 1, layout);
    for (std::size_t i = 0; i < samples.size(); ++i) switch (sample_type(layout)) {
            case SampleType::U8:
                img.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(samples[i]);
                break;
            case SampleType::U16:
                img.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(samples[i]);
                break;
            case SampleType::F32:
                img.samples<float>()[i] = static_cast<float>(samples[i]);
                break;
        }
    return img;
}

// Reads every channel of pixel (0,0) through test::sample as doubles, in channel order, for a
// direct comparison with a case's expected list.
std::vector<double> samples_of(const Image& img) {
    std::vector<double> out;
    for (unsigned c = 0; c < img.channels(); ++c) out.push_back(test::sample(img, 0, 0, c));
    return out;
}

// Each case converts one pixel and expects its colour blended over white: out = c·a + max·(1 − a),
// where a is the alpha as a fraction of its full value.
TEST(AlphaOntoWhite, DroppingAlphaBlendsEachLayoutOntoWhite) {
    struct Case {
        const char* what;
        Layout from;
        std::vector<double> in;
        Layout to;
        std::vector<double> out;
    };
    // 16-bit: a = 32768/65535 ≈ 0.5, so 0 becomes 32767 and 1000 becomes 33267. A float alpha of
    // 2.0 is clamped to 1, so 0.2, 0.4 and 0.6 become 51, 102 and 153. When the target keeps
    // alpha, nothing is blended and 8-bit samples scale by 257, so 10 becomes 2570 even under zero
    // alpha.
    const Case cases[] = {
        {"transparent hides its colour", Layout::Rgba8, {10, 20, 30, 0}, Layout::Rgb8, {255, 255, 255}},
        {"opaque keeps it", Layout::Rgba8, {10, 20, 30, 255}, Layout::Rgb8, {10, 20, 30}},
        // (0 * 128 + 255 * 127) / 255 = 127; (200 * 128 + 255 * 127) / 255 = 227.4
        {"half", Layout::Rgba8, {0, 200, 255, 128}, Layout::Rgb8, {127, 227, 255}},
        // (77 * 10 + 255 * 245) / 255 = 248.0
        {"grey with alpha", Layout::La8, {77, 10}, Layout::L8, {248}},
        {"colour with alpha to grey", Layout::Rgba8, {0, 0, 0, 0}, Layout::L8, {255}},
        {"16-bit", Layout::Rgba16, {0, 65535, 1000, 32768}, Layout::Rgb16, {32767, 65535, 33267}},
        {"16-bit to 8-bit", Layout::Rgba16, {0, 0, 0, 0}, Layout::Rgb8, {255, 255, 255}},
        // 0.2 * 0.5 + 0.5 = 0.6 -> 153; 0 -> 0.5 -> 127.5 -> 128
        {"float", Layout::Rgba32F, {0.2, 0.0, 1.0, 0.5}, Layout::Rgb8, {153, 128, 255}},
        {"float alpha beyond 0..1 is clamped",
         Layout::Rgba32F,
         {0.2, 0.4, 0.6, 2.0},
         Layout::Rgb8,
         {51, 102, 153}},
        {"keeping alpha changes nothing",
         Layout::Rgba8,
         {10, 20, 30, 0},
         Layout::Rgba16,
         {2570, 5140, 7710, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE tags any failure with the case's name; ASSERT_TRUE on a failed conversion
        // ends the whole test, not only this case.
        auto out = convert(one_pixel(c.from, c.in), c.to);
        ASSERT_TRUE(out);
        EXPECT_EQ(samples_of(*out), c.out);
    }
}

TEST(AlphaOntoWhite, OpaquePicturesConvertExactlyAsWithoutAlpha) {
    // A picture without alpha, given opaque alpha and converted back, is the same picture, in every depth.
    const std::pair<Layout, Layout> pairs[] = {
        {Layout::Rgb8, Layout::Rgba8}, {Layout::L8, Layout::La8},         {Layout::Rgb16, Layout::Rgba16},
        {Layout::L16, Layout::La16},   {Layout::Rgb32F, Layout::Rgba32F},
    };
    for (const auto& [plain, with_alpha] : pairs) {
        SCOPED_TRACE(static_cast<int>(plain));
        const Image picture = test::pattern(17, 9, plain);
        // Adding opaque alpha must not change the pixels: the result is converted into the plain
        // layout and into Rgb8 and L8, and each is compared with converting the original directly.
        const Image opaque = *convert(picture, with_alpha);
        for (Layout to : {plain, Layout::Rgb8, Layout::L8}) {
            const Image direct = *convert(picture, to), through_alpha = *convert(opaque, to);
            ASSERT_EQ(direct.byte_size(), through_alpha.byte_size());
            // Byte equality over byte_size covers every sample, so even a difference of one unit
            // in rounding shows up.
            EXPECT_EQ(0, std::memcmp(direct.data(), through_alpha.data(), direct.byte_size()));
        }
    }
}

TEST(AlphaOntoWhite, TransparentPngReducedToJpegIsWhiteNotItsHiddenColour) {
    test::TempDir t;
    // Red under full transparency on the left half, opaque blue on the right.
    Image img = *Image::create(32, 16, Layout::Rgba8);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            const bool left = x < 16;
            p[0] = left ? 255 : 0, p[1] = 0, p[2] = left ? 0 : 255, p[3] = left ? 0 : 255;
        }
    ASSERT_TRUE(save_image(std::move(img), t / "logo.png", t / "logo.png"));
    ReduceTask task;
    task.src_path = t / "logo.png";
    task.save_path = t / "logo.jpg";
    task.output_format = "jpeg";
    // reduce_job answers the path it actually wrote, and the test reopens that path rather than
    // assuming the name.
    auto written = reduce_job(task, Existing::Keep);
    ASSERT_TRUE(written) << written.error();
    const Image back = *open_image(*written);
    ASSERT_EQ(back.layout(), Layout::Rgb8);
    // Pixel (4,8) lies in the transparent red half and must be near white in all three channels,
    // with a tolerance of 3 for JPEG loss; (28,8) lies in the opaque blue half.
    for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(test::sample(back, 4, 8, c), 255, 3) << c;
    EXPECT_NEAR(test::sample(back, 28, 8, 0), 0, 3);
    EXPECT_NEAR(test::sample(back, 28, 8, 2), 255, 3);
}

}  // namespace
}  // namespace vellumo
