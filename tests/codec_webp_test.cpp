/*
 * Checks the WebP codec against fixture files, against an outside reader and against damaged
 * input. Each fixture is sniffed, its header is read, and then it is decoded. Its pixels are
 * compared with a function that gives the expected value of each channel. Encoded pattern images
 * are read back by the outside reader and must match the library's own conversion exactly. Broken
 * files must fail with a "Format error" prefix, and oversized ones with the memory-limit text.
 * with_canvas rewrites the canvas fields of the animated fixture to build both a too-small canvas
 * and one past the memory limit.
 */
#include "codec_test_support.hpp"
#include "imaging/convert.hpp"

namespace vellumo::test::png_jpeg_webp_qoi {
namespace {

using codecs::DecodeOptions;

// One fixture with its expected layout and size. want gives the expected value of channel c at (x,
// y), and tolerance is passed to pixels_match: 0 for the lossless fixtures and 8 for the lossy
// ones.
struct WebpCase {
    const char* file;
    Layout layout;
    unsigned width, height;
    PixelFn want;
    unsigned tolerance;
};

TEST(WebpCodec, DecodesFixtures) {
    const WebpCase cases[] = {
        {"webp_lossy.webp", Layout::Rgb8, kSW, kSH, smooth, 8},
        {"webp_lossless.webp", Layout::Rgb8, kW, kH, pat, 0},
        {"webp_alpha.webp", Layout::Rgba8, kW, kH,
         [](unsigned x, unsigned y, unsigned c) { return c < 3 ? pat(x, y, c) : alpha(x, y); }, 0},
        {"webp_lossy_alpha.webp", Layout::Rgba8, kSW, kSH,
         [](unsigned x, unsigned y, unsigned c) { return c < 3 ? smooth(x, y, c) : 255 - 7 * x; }, 8},
        // The first frame (8 x 8 red at 4, 2) composed on the transparent 16 x 12 canvas.
        {"webp_anim.webp", Layout::Rgba8, 16, 12,
         [](unsigned x, unsigned y, unsigned c) {
             // The frame covers x 4 to 11 and y 2 to 9. For example, (4, 2) takes the listed
             // colour, while (12, 2) and (3, 5) are all zero.
             const bool inside = x >= 4 && x < 12 && y >= 2 && y < 10;
             // The array is indexed by channel, so c from 0 to 3 picks red, green, blue or alpha.
             return inside ? std::array{220u, 20u, 30u, 255u}[c] : 0u;
         },
         0},
    };
    for (const WebpCase& t : cases) {
        SCOPED_TRACE(t.file);
        const auto data = fixture_bytes(t.file);
        ASSERT_FALSE(data.empty());
        // Each fixture must also pass the cheap signature test that runs before any parsing.
        EXPECT_TRUE(codecs::webp_signature(data));
        auto header = codecs::webp_header(data);
        // The header is checked before the full decode, so a wrong size or layout is reported
        // apart from a pixel mismatch.
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, t.width);
        EXPECT_EQ(header->height, t.height);
        EXPECT_EQ(header->layout, t.layout);
        // Empty braces give default DecodeOptions.
        auto img = codecs::webp_decode(data, {});
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->width(), t.width);
        ASSERT_EQ(img->height(), t.height);
        ASSERT_EQ(img->layout(), t.layout);
        EXPECT_TRUE(pixels_match(*img, t.want, t.tolerance));
    }
    // Lossy alpha is coded losslessly (alpha_q 100): check it on its own, exactly.
    auto img = codecs::webp_decode(fixture_bytes("webp_lossy_alpha.webp"), {});
    ASSERT_TRUE(img);
    // The tolerance of 8 used above would let small alpha errors through. This loop checks alpha
    // with no tolerance and counts misses, so a failure gives one message instead of one per
    // pixel.
    unsigned wrong = 0;
    for (unsigned y = 0; y < kSH; ++y)
        for (unsigned x = 0; x < kSW; ++x) wrong += sample(*img, x, y, 3) != 255 - 7 * x;
    EXPECT_EQ(wrong, 0u);
}

TEST(WebpCodec, EncodesLosslessly) {
    // The round trip needs the outside reader, so without it the test is skipped rather than
    // failed.
    if (!reader_available()) GTEST_SKIP() << "python3 with Pillow is not installed";
    struct Case {
        Layout layout;
        Layout as;  // what the encoder turns it into before writing
        const char* mode;
    };
    // Gray and gray-alpha are widened to RGB and RGBA. The 16-bit and float layouts are narrowed
    // to 8 bits, and mode is the name the reader reports for the written file.
    const Case cases[] = {
        {Layout::Rgb8, Layout::Rgb8, "RGB"},  {Layout::Rgba8, Layout::Rgba8, "RGBA"},
        {Layout::L8, Layout::Rgb8, "RGB"},    {Layout::La16, Layout::Rgba8, "RGBA"},
        {Layout::Rgb16, Layout::Rgb8, "RGB"}, {Layout::Rgba32F, Layout::Rgba8, "RGBA"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(layout_name(t.layout));
        const Image src = test::pattern(19, 11, t.layout);
        // The expected image comes from the library's own convert to the target layout, so the
        // test checks the encoder's output and not the conversion rules.
        const Image want = *convert(src, t.as);
        auto webp = codecs::webp_encode(src);
        ASSERT_TRUE(webp) << webp.error();
        auto theirs = read_back(*webp, "webp");
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->mode, t.mode);
        ASSERT_EQ(theirs->width, 19u);
        ASSERT_EQ(theirs->height, 11u);
        // Exact, colour under transparent pixels included (the pattern has alpha 0 in places).
        EXPECT_TRUE(
            pixels_match(want, [&](unsigned x, unsigned y, unsigned c) { return theirs->at(x, y, c); }));
    }
}

TEST(WebpCodec, RefusesSidesAboveTheFormatLimit) {
    // A side of 16384 must be refused on each axis alone, and the error must name the 16383 limit.
    for (auto [w, h] : {std::pair{16384u, 1u}, std::pair{1u, 16384u}}) {
        auto webp = codecs::webp_encode(*Image::create_zeroed(w, h, Layout::L8));
        ASSERT_FALSE(webp);
        EXPECT_NE(webp.error().find("16383"), std::string::npos) << webp.error();
    }
    // With 16383 accepted, the limit is fixed at exactly 16383.
    EXPECT_TRUE(codecs::webp_encode(*Image::create_zeroed(16383, 1, Layout::L8)));
}

// The animated fixture with a different canvas size in its VP8X chunk (24-bit "size minus one" fields).
std::vector<std::uint8_t> with_canvas(std::vector<std::uint8_t> webp, std::uint32_t w, std::uint32_t h) {
    // The width field sits at offsets 24 to 26 and the height field at 27 to 29, low byte first.
    // For example, w 20000 stores 19999 as 0x1F, 0x4E, 0x00. The vector is taken by value, so the
    // caller's bytes stay unchanged.
    for (int i = 0; i < 3; ++i) {
        webp[24 + i] = static_cast<std::uint8_t>((w - 1) >> (8 * i));
        webp[27 + i] = static_cast<std::uint8_t>((h - 1) >> (8 * i));
    }
    return webp;
}

TEST(WebpCodec, BrokenFilesEndInAnError) {
    for (const char* file : {"webp_lossy.webp", "webp_alpha.webp", "webp_anim.webp"}) {
        SCOPED_TRACE(file);
        const auto good = fixture_bytes(file);
        // Every cut-short copy, plus one with a bad chunk tag, must fail rather than decode
        // partly.
        std::vector<std::vector<std::uint8_t>> bad = truncations(good);
        auto bad_chunk = good;
        // Offset 12 follows the 12-byte RIFF header, so it is the first byte of the first chunk.
        bad_chunk[12] = 'X';  // the first chunk's tag is no longer VP8, VP8L or VP8X
        bad.push_back(bad_chunk);
        for (std::size_t i = 0; i < bad.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i));
            auto img = codecs::webp_decode(bad[i], {});
            ASSERT_FALSE(img);
            // The shared prefix lets callers tell a damaged file from a refused size.
            EXPECT_TRUE(img.error().starts_with("Format error decoding WebP: ")) << img.error();
        }
    }
    // A canvas smaller than the frames it holds.
    auto img = codecs::webp_decode(with_canvas(fixture_bytes("webp_anim.webp"), 6, 6), {});
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().starts_with("Format error decoding WebP: ")) << img.error();
}

TEST(WebpCodec, SizeIsCheckedAgainstTheLimitBeforeDecoding) {
    // A 20000 × 20000 canvas still parses as a header. It must be refused by the memory limit
    // before any pixels are decoded.
    const auto huge = with_canvas(fixture_bytes("webp_anim.webp"), 20000, 20000);
    auto header = codecs::webp_header(huge);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 20000u);
    EXPECT_EQ(header->layout, Layout::Rgba8);
    auto img = codecs::webp_decode(huge, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), codecs::memory_limit_text());

    DecodeOptions tight;
    // kW * kH * 3 is the byte size of the lossless fixture as Rgb8. One byte less fails and the
    // exact size passes, so the limit is inclusive.
    tight.max_bytes = kW * kH * 3 - 1;
    EXPECT_EQ(codecs::webp_decode(fixture_bytes("webp_lossless.webp"), tight).error(),
              codecs::memory_limit_text());
    tight.max_bytes = kW * kH * 3;
    EXPECT_TRUE(codecs::webp_decode(fixture_bytes("webp_lossless.webp"), tight));
}

TEST(WebpCodec, Signature) {
    // The explicit length keeps the embedded zero bytes. The two texts differ only in bytes 8 to
    // 11 and after.
    const std::string webp("RIFF\x10\0\0\0WEBPVP8L", 16);
    const std::string wave("RIFF\x10\0\0\0WAVEfmt ", 16);
    EXPECT_TRUE(
        codecs::webp_signature(Bytes(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size())));
    EXPECT_FALSE(
        codecs::webp_signature(Bytes(reinterpret_cast<const std::uint8_t*>(wave.data()), wave.size())));
    // Eleven bytes stop inside the form tag, so sniffing needs at least the first 12 bytes.
    EXPECT_FALSE(codecs::webp_signature(Bytes(reinterpret_cast<const std::uint8_t*>(webp.data()), 11)));
}

}  // namespace
}  // namespace vellumo::test::png_jpeg_webp_qoi
