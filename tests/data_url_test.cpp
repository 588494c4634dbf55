/*
 * Checks the PNG data URLs handed to the page, together with their base64, thumbnails fitted to
 * bounds, web renditions, and the sample-conversion rules. Images go out through to_data_url,
 * get_image_thumbnail or get_image_data_url. They come back through test::decode_data_url and are
 * compared by size, layout or bytes. Web renditions are decoded with decode_image and compared
 * with the fitted full picture within a tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/data_url.hpp"
#include "imaging/load.hpp"
#include "imaging/resize.hpp"
#include "imaging/save.hpp"
#include "ops/preview.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

// Every data URL built here must be a PNG.
constexpr std::string_view kPrefix = "data:image/png;base64,";

// Uses EXPECT rather than ASSERT, so the caller still gets the decoded image and goes on to its
// own checks.
Image decode_url(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kPrefix));
    Image img = test::decode_data_url(url);
    EXPECT_FALSE(img.empty());
    return img;
}

// Each 3 input bytes become 4 characters, and a short last group is padded with '=': one byte
// gives 2 characters and "==", two bytes give 3 and "=".
TEST(Base64, StandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), out);
}

// 8- and 16-bit layouts, with and without alpha, must survive bit for bit. A float layout is
// refused with the PNG encoder's own message.
TEST(DataUrl, KeepsTheLayoutAndRefusesFloat) {
    for (Layout l : {Layout::Rgba8, Layout::L8, Layout::La16, Layout::Rgb16}) {
        SCOPED_TRACE(layout_name(l));
        const Image src = test::pattern(7, 5, l);
        auto url = to_data_url(src);
        ASSERT_TRUE(url) << url.error();
        const Image back = decode_url(*url);
        EXPECT_EQ(back.layout(), l);
        ASSERT_EQ(back.byte_size(), src.byte_size());
        EXPECT_TRUE(std::equal(src.bytes().begin(), src.bytes().end(), back.bytes().begin()));
    }
    auto f = to_data_url(test::pattern(2, 2, Layout::Rgb32F));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "The encoder or decoder for PNG does not support the color type `Rgb32F`");
}

// The factor is the smaller of max_w / w and max_h / h, at most 1. Each side is rounded and kept
// at least 1. Example: 10 × 3 in 5 × 5 has factor 0.5, so the sides are 5 and 1.5, which rounds to
// 2. A zero bound gives factor 0, and so 1 × 1.
TEST(Thumbnail, FitsWithoutEnlarging) {
    TempDir t;
    struct Case {
        std::uint32_t w, h, max_w, max_h, out_w, out_h;
    };
    const Case cases[] = {
        {400, 300, 20, 20, 20, 15},  // the 4000 × 3000 → 200 × 150 case at a tenth of the size
        {400, 300, 8000, 8000, 400, 300},
        {400, 300, 0, 0, 1, 1},
        {10, 3, 5, 5, 5, 2},  // 1.5 rounds up
        {3, 10, 5, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h);
        const std::string p = t / ("in_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        // The path is also passed as the name, so its extension chooses PNG.
        ASSERT_TRUE(save_image(test::pattern(c.w, c.h, Layout::Rgb8), p, p));
        auto url = get_image_thumbnail(p, c.max_w, c.max_h);
        ASSERT_TRUE(url) << url.error();
        const Image img = decode_url(*url);
        EXPECT_EQ(img.width(), c.out_w);
        EXPECT_EQ(img.height(), c.out_h);
    }
}

// An RGBA source, so the alpha bytes are compared too.
TEST(Thumbnail, NearestSamplingCopiesSourcePixels) {
    TempDir t;
    const Image src = test::pattern(8, 8, Layout::Rgba8);
    ASSERT_TRUE(save_image(*src.clone(), "a.png", t / "a.png"));
    const Image img = decode_url(*get_image_thumbnail(t / "a.png", 4, 4));
    ASSERT_EQ(img.width(), 4u);
    // No smoothing: every output pixel is one source pixel (x = 2i + 1 with centre sampling).
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(std::memcmp(img.row(y) + x * 4, src.row(2 * y + 1) + (2 * x + 1) * 4, 4), 0)
                << x << "," << y;
}

// A smooth opaque picture (JPEG keeps it well, so a reduced decode can be compared with the full one).
Image smooth_rgb(std::uint32_t w, std::uint32_t h) {
    // Each channel is a linear ramp, in x, y and x + y. Example: at w = 1600, x = 800 gives red
    // 800 * 255 / 1600 = 127.
    auto img = Image::create_zeroed(w, h, Layout::Rgb8);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img->row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x + y) * 127 / (w + h));
        }
    return std::move(*img);
}

// The longest side is fitted to side. 1600 × 1200 at 800 gives 800 × 600, and 600 × 400 at 256
// gives 256 × 170.67, so 171. A picture already within side goes as it is. PNG with alpha stays
// PNG, while JPEG and AVIF come out as JPEG.
TEST(WebRendition, FitsTheAskedSideOrGoesAsItIs) {
    const auto jpeg = codecs::jpeg_encode_quality(smooth_rgb(1600, 1200), 90);
    ASSERT_TRUE(jpeg);
    auto with_alpha = codecs::png_encode(test::pattern(600, 400, Layout::Rgba8));
    ASSERT_TRUE(with_alpha);
    auto avif = codecs::avif_encode(test::pattern(300, 200, Layout::Rgb8));
    ASSERT_TRUE(avif);
    struct Case {
        const char* name;
        // A reference into the buffers above, which outlive the loop.
        const codecs::Buffer& bytes;
        std::uint32_t side;
        bool fits;  // handed over as it is
        std::string_view type;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {"a.jpg", *jpeg, 800, false, "image/jpeg", 800, 600},
        {"a.jpg", *jpeg, 1000, false, "image/jpeg", 1000, 750},
        {"a.jpg", *jpeg, 1600, true, "", 0, 0},
        {"a.png", *with_alpha, 256, false, "image/png", 256, 171},
        {"a.png", *with_alpha, 600, true, "", 0, 0},
        // A format the web view is never handed, whatever its size.
        {"a.avif", *avif, 4096, false, "image/jpeg", 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.side));
        // picture_fits is checked for every case; web_rendition only for those that do not fit.
        EXPECT_EQ(picture_fits(c.name, c.bytes, c.side), c.fits);
        if (c.fits) continue;
        auto r = web_rendition(c.name, c.bytes, c.side);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->content_type, c.type);
        // decode_image picks its codec from the name's extension, so the name follows the returned
        // type.
        auto back = decode_image(c.type == "image/png" ? "r.png" : "r.jpg", r->bytes);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width(), c.w);
        EXPECT_EQ(back->height(), c.h);
    }
}

// A quality-95 JPEG is shrunk to 400 by the reduced decode, and the full decode is shrunk with a
// Triangle filter. Every sample must differ by at most 12.
TEST(WebRendition, AReducedDecodeShowsWhatTheFullPictureFittedShows) {
    const auto jpeg = codecs::jpeg_encode_quality(smooth_rgb(1600, 1200), 95);
    ASSERT_TRUE(jpeg);
    auto r = web_rendition("a.jpg", *jpeg, 400);
    ASSERT_TRUE(r) << r.error();
    auto got = decode_image("r.jpg", r->bytes);
    auto full = decode_image("a.jpg", *jpeg);
    ASSERT_TRUE(got && full);
    auto want = shrink_to_fit(std::move(*full), 400, 400, Filter::Triangle);
    ASSERT_TRUE(want);
    ASSERT_EQ(got->width(), want->width());
    ASSERT_EQ(got->height(), want->height());
    int worst = 0;
    for (std::uint32_t y = 0; y < got->height(); ++y)
        for (std::uint32_t i = 0; i < got->width() * 3; ++i)
            worst = std::max(worst, std::abs(int(got->row(y)[i]) - int(want->row(y)[i])));
    EXPECT_LE(worst, 12);
}

// Loader errors reach the caller as the operating system's text.
TEST(DataUrlCommands, LoaderErrorsPassThrough) {
    EXPECT_EQ(get_image_data_url("/no/such.png").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(get_image_thumbnail("/no/such.png", 10, 10).error(), "No such file or directory (os error 2)");
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(3, 3, Layout::Rgba8), "a.png", t / "a.png"));
    const Image img = decode_url(*get_image_data_url(t / "a.png"));
    EXPECT_EQ(img.layout(), Layout::Rgba8);
}

// 16-bit values map to 8-bit by dividing by 257 and rounding: 32896 gives exactly 128, and 128
// gives 0.498, so 0. Floats are clamped to [0, 1], scaled by 255 and rounded: 0.5 gives 127.5, so
// 128; 0.25 gives 63.75, so 64; and −1 gives 0. Grey spreads to all three colours, and a missing
// alpha becomes 255.
TEST(Convert, FollowsTheSampleRules) {
    // Builds a 1 × 1 image and writes v in order as samples of the layout's type; every case gives
    // every sample, so no uninitialised byte is read.
    auto one = [](Layout l, std::initializer_list<double> v) {
        Image img = *Image::create(1, 1, l);
        std::size_t i = 0;
        for (double s : v) {
            switch (sample_type(l)) {
                case SampleType::U8:
                    img.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(s);
                    break;
                case SampleType::U16:
                    img.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(s);
                    break;
                case SampleType::F32:
                    img.samples<float>()[i] = static_cast<float>(s);
                    break;
            }
            ++i;
        }
        return img;
    };
    auto rgba8 = [](const Image& img) {
        const Image c = *convert(img, Layout::Rgba8);
        return std::vector<int>(c.data(), c.data() + 4);
    };
    EXPECT_EQ(rgba8(one(Layout::L8, {77})), (std::vector<int>{77, 77, 77, 255}));
    EXPECT_EQ(rgba8(one(Layout::La8, {77, 10})), (std::vector<int>{77, 77, 77, 10}));
    EXPECT_EQ(rgba8(one(Layout::Rgb16, {65535, 32896, 128})), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_EQ(rgba8(one(Layout::Rgba32F, {1.5, 0.5, -1, 0.25})), (std::vector<int>{255, 128, 0, 64}));
    // 8 → 16 → 8 is lossless.
    for (int v : {0, 1, 127, 128, 254, 255}) {
        // Lossless because 8 to 16 multiplies by 257 and 16 to 8 divides by it again.
        const Image back = *convert(*convert(one(Layout::L8, {double(v)}), Layout::L16), Layout::L8);
        EXPECT_EQ(back.data()[0], v);
    }
}

}  // namespace
}  // namespace vellumo
