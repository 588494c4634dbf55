/*
 * Checks the QOI codec four ways: decoding fixtures drawn from qoi_pix, encoding for an outside
 * reader, refusing damaged files, and refusing sizes over the memory limit. The fixture test
 * requires header and full decode to agree on size and layout. The encode test first converts each
 * source to the RGB or RGBA layout QOI holds, then compares both readers against that. Every
 * failure must carry the "Format error decoding QOI: " prefix.
 */
#include "codec_test_support.hpp"
#include "imaging/convert.hpp"

namespace vellumo::test::png_jpeg_webp_qoi {
namespace {

using codecs::DecodeOptions;

// gen.py's qoi_pix: the pattern above row 8, one flat colour below (runs and index hits).
unsigned qoi_pix(unsigned x, unsigned y, unsigned c) {
    // From row 8 down every channel is constant, with alpha (c = 3) at 200; above it the shared
    // pattern and alpha helpers apply.
    if (y >= 8) return std::array{10u, 20u, 30u, 200u}[c];
    return c < 3 ? pat(x, y, c) : alpha(x, y);
}

TEST(QoiCodec, DecodesFixtures) {
    for (auto [file, layout] :
         {std::pair{"qoi_rgb.qoi", Layout::Rgb8}, std::pair{"qoi_rgba.qoi", Layout::Rgba8}}) {
        SCOPED_TRACE(file);
        const auto data = fixture_bytes(file);
        ASSERT_FALSE(data.empty());
        EXPECT_TRUE(codecs::qoi_signature(data));
        auto header = codecs::qoi_header(data);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, kW);
        EXPECT_EQ(header->height, kH);
        EXPECT_EQ(header->layout, layout);
        auto img = codecs::qoi_decode(data, {});
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->width(), kW);
        ASSERT_EQ(img->height(), kH);
        ASSERT_EQ(img->layout(), layout);
        EXPECT_TRUE(pixels_match(*img, qoi_pix));
    }
}

TEST(QoiCodec, EncodesWhatAnIndependentDecoderReads) {
    if (!reader_available()) GTEST_SKIP() << "python3 is not installed";
    // The second layout is what QOI holds: La8 keeps alpha and becomes Rgba8, while L16 and Rgb32F
    // become Rgb8. The expected image is the source converted to it.
    const std::pair<Layout, Layout> cases[] = {
        {Layout::Rgb8, Layout::Rgb8}, {Layout::Rgba8, Layout::Rgba8}, {Layout::L16, Layout::Rgb8},
        {Layout::La8, Layout::Rgba8}, {Layout::Rgb32F, Layout::Rgb8},
    };
    for (auto [layout, as] : cases) {
        SCOPED_TRACE(layout_name(layout));
        const Image src = test::pattern(23, 9, layout);
        const Image want = *convert(src, as);
        auto qoi = codecs::qoi_encode(src);
        ASSERT_TRUE(qoi) << qoi.error();
        auto theirs = read_back(*qoi, "qoi");
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->mode, as == Layout::Rgba8 ? "RGBA" : "RGB");
        ASSERT_EQ(theirs->width, 23u);
        ASSERT_EQ(theirs->height, 9u);
        EXPECT_TRUE(
            pixels_match(want, [&](unsigned x, unsigned y, unsigned c) { return theirs->at(x, y, c); }));
        auto ours = codecs::qoi_decode(*qoi, {});
        ASSERT_TRUE(ours) << ours.error();
        // Our decoder must return exactly the converted bytes.
        EXPECT_TRUE(std::equal(ours->bytes().begin(), ours->bytes().end(), want.bytes().begin()));
    }
}

TEST(QoiCodec, BrokenFilesEndInAnError) {
    const auto good = fixture_bytes("qoi_rgba.qoi");
    std::vector<std::vector<std::uint8_t>> bad = truncations(good);
    // Cut just before the end marker, and with a fresh end marker after a cut: the stream stops short.
    bad.emplace_back(good.begin(), good.end() - 8);
    auto short_stream = std::vector<std::uint8_t>(good.begin(), good.begin() + 100);
    short_stream.insert(short_stream.end(), good.end() - 8, good.end());
    bad.push_back(short_stream);
    auto channels = good;
    // Byte 12 holds the channel count, valid as 3 or 4, and byte 13 the colourspace, valid as 0 or
    // 1, so 5 and 2 are both out of range.
    channels[12] = 5;
    bad.push_back(channels);
    auto colourspace = good;
    colourspace[13] = 2;
    bad.push_back(colourspace);
    auto zero = good;
    // Width, at offset 4, set to zero.
    put_be32(zero, 4, 0);
    bad.push_back(zero);
    auto magic = good;
    magic[0] = 'Q';
    bad.push_back(magic);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        auto img = codecs::qoi_decode(bad[i], {});
        ASSERT_FALSE(img);
        EXPECT_TRUE(img.error().starts_with("Format error decoding QOI: ")) << img.error();
    }
}

TEST(QoiCodec, SizeIsCheckedAgainstTheLimitBeforeDecoding) {
    // Width and height, at offsets 4 and 8, become 20000 each, which is 1.6e9 bytes as RGBA. The
    // header still reads, but decoding hits the default limit.
    auto huge = fixture_bytes("qoi_rgba.qoi");
    put_be32(huge, 4, 20000);
    put_be32(huge, 8, 20000);
    auto header = codecs::qoi_header(huge);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 20000u);
    EXPECT_EQ(header->layout, Layout::Rgba8);
    auto img = codecs::qoi_decode(huge, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), codecs::memory_limit_text());

    DecodeOptions tight;
    // One byte below the kW*kH*3 the RGB fixture needs, so the limit counts exactly three bytes
    // per pixel.
    tight.max_bytes = kW * kH * 3 - 1;
    EXPECT_EQ(codecs::qoi_decode(fixture_bytes("qoi_rgb.qoi"), tight).error(), codecs::memory_limit_text());
}

}  // namespace
}  // namespace vellumo::test::png_jpeg_webp_qoi
