#include <spng.h>
#include <zlib.h>

#include <set>

#include "codec_test_support.hpp"
#include "imaging/codecs/png_filter.hpp"
#include "imaging/convert.hpp"
#include "imaging/pixel_ops.hpp"

namespace vellumo::test::png_jpeg_webp_qoi {
namespace {

using codecs::DecodeOptions;

struct PngCase {
    const char* file;
    Layout layout;
    unsigned width, height;
    PixelFn want;
};

const unsigned kPalette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 10}};
const unsigned kPaletteAlpha[4] = {0, 128, 255, 64};

std::vector<PngCase> png_cases() {
    return {
        {"png_l8.png", Layout::L8, kW, kH, [](unsigned x, unsigned y, unsigned) { return pat(x, y, 0); }},
        {"png_l16.png", Layout::L16, kW, kH, [](unsigned x, unsigned y, unsigned) { return pat16(x, y, 0); }},
        {"png_la8.png", Layout::La8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) { return c == 0 ? pat(x, y, 0) : alpha(x, y); }},
        {"png_la16.png", Layout::La16, kW, kH, pat16},
        {"png_rgb8.png", Layout::Rgb8, kW, kH, pat},
        {"png_rgb16.png", Layout::Rgb16, kW, kH, pat16},
        {"png_rgba8.png", Layout::Rgba8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) { return c < 3 ? pat(x, y, c) : alpha(x, y); }},
        {"png_rgba8_interlaced.png", Layout::Rgba8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) { return c < 3 ? pat(x, y, c) : alpha(x, y); }},
        {"png_rgba16.png", Layout::Rgba16, kW, kH, pat16},
        {"png_palette.png", Layout::Rgb8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) { return kPalette[(x + y) % 4][c]; }},
        {"png_palette_trns.png", Layout::Rgba8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) {
             return c < 3 ? kPalette[(x + y) % 4][c] : kPaletteAlpha[(x + y) % 4];
         }},
        // tRNS on grey and RGB: the one marked value becomes transparent, everything else opaque.
        {"png_l8_trns.png", Layout::La8, kW, kH,
         [](unsigned x, unsigned, unsigned c) { return c == 0 ? x * 16 : (x * 16 == 32 ? 0u : 255u); }},
        {"png_rgb8_trns.png", Layout::Rgba8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) {
             return c < 3 ? pat(x, y, c) : (pat(x, y, 0) == pat(3, 2, 0) ? 0u : 255u);
         }},
        // Low-depth grey is scaled to the full 8-bit range.
        {"png_l1.png", Layout::L8, kW, kH,
         [](unsigned x, unsigned y, unsigned) { return ((x + y) % 2) * 255; }},
        {"png_l2.png", Layout::L8, kW, kH,
         [](unsigned x, unsigned y, unsigned) { return ((x + y) % 4) * 85; }},
        {"png_l4.png", Layout::L8, kW, kH,
         [](unsigned x, unsigned y, unsigned) { return ((x + 2 * y) % 16) * 17; }},
        // APNG: the IDAT image, both when it is the first frame and when it stands outside the animation.
        {"apng_first.png", Layout::Rgb8, 8, 8,
         [](unsigned, unsigned, unsigned c) {
             return std::array{220u, 20u, 30u}[c];
         }},
        {"apng_default.png", Layout::Rgb8, 8, 8,
         [](unsigned, unsigned, unsigned c) {
             return std::array{10u, 200u, 60u}[c];
         }},
    };
}

TEST(PngCodec, DecodesFixturesWithTheirDepthAndLayout) {
    for (const PngCase& t : png_cases()) {
        SCOPED_TRACE(t.file);
        const auto data = fixture_bytes(t.file);
        ASSERT_FALSE(data.empty());
        EXPECT_TRUE(codecs::png_signature(data));
        auto header = codecs::png_header(data);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, t.width);
        EXPECT_EQ(header->height, t.height);
        EXPECT_EQ(header->layout, t.layout);
        auto img = codecs::png_decode(data, {});
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->width(), t.width);
        ASSERT_EQ(img->height(), t.height);
        ASSERT_EQ(img->layout(), t.layout);
        EXPECT_TRUE(pixels_match(*img, t.want));
    }
}

// A window has the pixels a full decode cut to it has, for every depth and colour type, at the top, in the
// middle, at the bottom, full width and a single pixel (the interlaced file is decoded whole and cut).
TEST(PngCodec, WindowHasThePixelsOfTheFullDecode) {
    for (const PngCase& t : png_cases()) {
        SCOPED_TRACE(t.file);
        const auto data = fixture_bytes(t.file);
        auto full = codecs::png_decode(data, {});
        ASSERT_TRUE(full) << full.error();
        const std::uint32_t W = t.width, H = t.height;
        const codecs::Window windows[] = {
            {0, 0, W, H},     {0, 0, W, 3},         {2, 0, W / 3, 4},     {W / 4, H / 3, W / 2, H / 3},
            {0, H - 5, W, 5}, {W - 6, H - 3, 6, 3}, {W - 1, H - 1, 1, 1}, {0, H / 2, W, 1}};
        for (const codecs::Window& w : windows) {
            SCOPED_TRACE(std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.w) + "x" +
                         std::to_string(w.h));
            auto want = crop_window(*full, w.x, w.y, w.w, w.h);
            ASSERT_TRUE(want) << want.error();
            auto got = codecs::png_decode_region(data, w, {});
            ASSERT_TRUE(got) << got.error();
            ASSERT_EQ(got->layout(), want->layout());
            ASSERT_EQ(got->width(), w.w);
            ASSERT_EQ(got->height(), w.h);
            EXPECT_TRUE(std::ranges::equal(got->bytes(), want->bytes()));
        }
    }
}

// Nothing below the window's last row is read: with a damaged end of the pixel data a window above the
// damage still decodes (and equals the intact file's), while one that reaches it fails as a full decode does.
// Windows outside the image are refused.
TEST(PngCodec, WindowStopsAfterItsLastRow) {
    const Image src = test::pattern(64, 256, Layout::Rgb8);
    auto png = codecs::png_encode(src);
    ASSERT_TRUE(png) << png.error();
    auto damaged = *png;
    damaged[damaged.size() - 40] ^= 0x5a;  // in the last IDAT chunk, whose CRC no longer matches
    ASSERT_FALSE(codecs::png_decode(damaged, {}));

    const codecs::Window top{0, 0, 64, 64}, middle{8, 100, 20, 28}, bottom{0, 200, 64, 56};
    for (const codecs::Window& w : {top, middle}) {
        auto got = codecs::png_decode_region(damaged, w, {});
        ASSERT_TRUE(got) << got.error();
        auto want = crop_window(src, w.x, w.y, w.w, w.h);
        EXPECT_TRUE(std::ranges::equal(got->bytes(), want->bytes()));
    }
    auto late = codecs::png_decode_region(damaged, bottom, {});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().starts_with("Format error decoding PNG: ")) << late.error();

    for (const codecs::Window& w : {codecs::Window{0, 0, 65, 1}, codecs::Window{0, 250, 1, 7},
                                    codecs::Window{64, 0, 1, 1}, codecs::Window{0, 0, 0, 1}}) {
        auto outside = codecs::png_decode_region(*png, w, {});
        ASSERT_FALSE(outside);
        EXPECT_EQ(outside.error(), "Format error decoding PNG: window outside the image");
    }
}

TEST(PngCodec, EncodesEveryIntegerLayoutAsIs) {
    if (!reader_available()) GTEST_SKIP() << "python3 with Pillow is not installed";
    const std::pair<Layout, const char*> layouts[] = {
        {Layout::L8, "L"},    {Layout::La8, "LA"},    {Layout::Rgb8, "RGB"},    {Layout::Rgba8, "RGBA"},
        {Layout::L16, "L16"}, {Layout::La16, "LA16"}, {Layout::Rgb16, "RGB16"}, {Layout::Rgba16, "RGBA16"},
    };
    for (const auto& [layout, mode] : layouts) {
        SCOPED_TRACE(layout_name(layout));
        const Image src = test::pattern(13, 7, layout);
        auto png = codecs::png_encode(src);
        ASSERT_TRUE(png) << png.error();
        auto theirs = read_back(*png, "png");
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->mode, mode);
        ASSERT_EQ(theirs->width, 13u);
        ASSERT_EQ(theirs->height, 7u);
        ASSERT_EQ(theirs->channels(), src.channels());
        EXPECT_TRUE(
            pixels_match(src, [&](unsigned x, unsigned y, unsigned c) { return theirs->at(x, y, c); }));

        auto ours = codecs::png_decode(*png, {});
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(ours->layout(), layout);
        EXPECT_TRUE(std::equal(ours->bytes().begin(), ours->bytes().end(), src.bytes().begin()));
    }
}

// Rows of different kinds, so that each of the five filters wins somewhere: flat runs, ramps across and down,
// a diagonal edge, and noise.
Image mixed_texture(std::uint32_t w, std::uint32_t h, Layout layout) {
    Image img = Image::create(w, h, layout).value();
    const unsigned ch = img.channels();
    const bool wide = bytes_per_sample(layout) == 2;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < ch; ++c) {
                seed = seed * 1103515245u + 12345u;
                unsigned v = 0;
                switch ((y / 3) % 5) {
                    case 0:
                        v = 40 + 10 * c;
                        break;
                    case 1:
                        v = x * 7 + c * 30;
                        break;
                    case 2:
                        v = y * 11 + x * 3 + c;
                        break;
                    case 3:
                        v = (x + 2 * y) % 17 < 8 ? 220 : 30 + c;
                        break;
                    default:
                        v = (seed >> 16) & 0xff;
                        break;
                }
                v &= 0xff;
                if (wide)
                    img.samples<std::uint16_t>()[(std::size_t{y} * w + x) * ch + c] =
                        static_cast<std::uint16_t>(v * 257 ^ ((seed >> 8) & 0x3f));
                else
                    img.row(y)[x * ch + c] = static_cast<std::uint8_t>(v);
            }
    return img;
}

// The file libspng itself writes when it tries all five filters on every row, at our zlib settings.
std::vector<std::uint8_t> libspng_all_filters(const Image& img) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 2);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    const unsigned ch = img.channels();
    spng_ihdr ihdr{};
    ihdr.width = img.width(), ihdr.height = img.height();
    ihdr.bit_depth = static_cast<std::uint8_t>(8 * bytes_per_sample(img.layout()));
    ihdr.color_type = static_cast<std::uint8_t>(ch == 1 ? 0 : ch == 2 ? 4 : ch == 3 ? 2 : 6);
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, img.data(), img.byte_size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t len = 0;
    int err = 0;
    auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    std::vector<std::uint8_t> out(buf, buf + len);
    std::free(buf);
    spng_ctx_free(ctx);
    return out;
}

// Our filter choice is libspng's, made faster: the same rule must give the same file, for every layout
// (16-bit rows are scored big-endian, as libspng filters them), an odd width and a single-pixel column.
TEST(PngCodec, FileIsByteForByteLibspngsOwnFilterChoice) {
    for (const Layout layout : {Layout::L8, Layout::La8, Layout::Rgb8, Layout::Rgba8, Layout::L16,
                                Layout::La16, Layout::Rgb16, Layout::Rgba16}) {
        for (const auto& [w, h] : {std::pair{61u, 45u}, std::pair{1u, 9u}}) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            const Image img = mixed_texture(w, h, layout);
            auto ours = codecs::png_encode(img);
            ASSERT_TRUE(ours) << ours.error();
            EXPECT_TRUE(*ours == libspng_all_filters(img));
        }
    }
    // The texture makes every filter win on some row, so each branch of the choice is compared above.
    const Image img = mixed_texture(61, 45, Layout::Rgba8);
    std::vector<std::uint8_t> zeros(img.row_bytes(), 0);
    std::set<codecs::PngFilter> winners;
    for (std::uint32_t y = 0; y < img.height(); ++y)
        winners.insert(
            codecs::best_png_filter(img.row(y), y ? img.row(y - 1) : zeros.data(), img.row_bytes(), 4));
    EXPECT_EQ(winners.size(), 5u);
}

TEST(PngCodec, RefusesFloatLayouts) {
    for (Layout l : {Layout::Rgb32F, Layout::Rgba32F}) {
        auto png = codecs::png_encode(test::pattern(4, 4, l));
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error(), codecs::unsupported_layout("PNG", l));
    }
}

// The IHDR of a fixture with new values and a correct CRC, so that the check under test is the one reached.
std::vector<std::uint8_t> with_ihdr(std::vector<std::uint8_t> png, std::uint32_t w, std::uint32_t h,
                                    std::uint8_t depth, std::uint8_t colour) {
    put_be32(png, 16, w);
    put_be32(png, 20, h);
    png[24] = depth;
    png[25] = colour;
    put_be32(png, 29, crc32(png.data() + 12, 17));
    return png;
}

TEST(PngCodec, BrokenFilesEndInAnError) {
    const auto good = fixture_bytes("png_rgba8.png");
    // Cuts anywhere before the 12-byte IEND chunk lose image data.
    std::vector<std::vector<std::uint8_t>> bad = truncations({good.begin(), good.end() - 12});
    auto flipped = good;
    flipped[good.size() / 2] ^= 0x5a;  // inside IDAT: the chunk CRC no longer matches
    bad.push_back(flipped);
    bad.push_back(with_ihdr(good, kW, kH, 8, 5));  // no colour type 5
    bad.push_back(with_ihdr(good, kW, kH, 7, 6));  // no depth 7
    bad.push_back(with_ihdr(good, 0, kH, 8, 6));
    bad.push_back(with_ihdr(good, kW, 2 * kH, 8, 6));  // more rows announced than the data holds
    const std::string text = "not a png at all, just some words to fill the buffer";
    bad.emplace_back(text.begin(), text.end());
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        auto img = codecs::png_decode(bad[i], {});
        ASSERT_FALSE(img);
        EXPECT_TRUE(img.error().starts_with("Format error decoding PNG: ")) << img.error();
    }
}

TEST(PngCodec, MissingEndChunkAloneIsAccepted) {
    // The pixels are all there; other readers show such files too.
    const auto good = fixture_bytes("png_rgba8.png");
    const std::vector<std::uint8_t> cut(good.begin(), good.end() - 12);
    auto img = codecs::png_decode(cut, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_TRUE(pixels_match(
        *img, [](unsigned x, unsigned y, unsigned c) { return c < 3 ? pat(x, y, c) : alpha(x, y); }));
    // So does a window down to the last row, which reads as far as a full decode.
    auto bottom = codecs::png_decode_region(cut, {0, kH - 2, kW, 2}, {});
    ASSERT_TRUE(bottom) << bottom.error();
    EXPECT_TRUE(std::ranges::equal(bottom->bytes(), crop_window(*img, 0, kH - 2, kW, 2)->bytes()));
}

TEST(PngCodec, SizeIsCheckedAgainstTheLimitBeforeDecoding) {
    // 20000 x 20000 RGBA needs 1.6 GB: the header still reads, decoding stops at the limit.
    const auto huge = with_ihdr(fixture_bytes("png_rgba8.png"), 20000, 20000, 8, 6);
    auto header = codecs::png_header(huge);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 20000u);
    EXPECT_EQ(header->layout, Layout::Rgba8);
    auto img = codecs::png_decode(huge, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), codecs::memory_limit_text());

    // The limit counts 16-bit samples as two bytes.
    const auto deep = fixture_bytes("png_rgb16.png");
    DecodeOptions tight;
    tight.max_bytes = kW * kH * 6 - 1;
    EXPECT_EQ(codecs::png_decode(deep, tight).error(), codecs::memory_limit_text());
    tight.max_bytes = kW * kH * 6;
    EXPECT_TRUE(codecs::png_decode(deep, tight));
}

TEST(PngCodec, Signature) {
    EXPECT_TRUE(codecs::png_signature(fixture_bytes("png_l8.png")));
    const std::uint8_t almost[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0b};
    EXPECT_FALSE(codecs::png_signature(almost));
    EXPECT_FALSE(codecs::png_signature(Bytes(almost, 4)));
}

}  // namespace
}  // namespace vellumo::test::png_jpeg_webp_qoi
