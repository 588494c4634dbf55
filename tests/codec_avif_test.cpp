/*
 * Tests the AVIF encoder on an image whose colour varies smoothly. Each case first checks the
 * container: the signature, the major brand, and the chroma sampling in the AV1 configuration
 * record. When libvips can read AVIF, the test then decodes the file with vips and compares the
 * colour within a tolerance and the alpha exactly. The signature test builds minimal `ftyp` boxes
 * by hand. A last test makes sure an empty image is refused with the format-error prefix.
 */
#include <cstring>

#include "codec_test_support.hpp"
#include "imaging/convert.hpp"

namespace vellumo::test::png_jpeg_webp_qoi {
namespace {

// The probe runs once per process, because the result is cached in a function-local static. It
// needs both the external reader and a vips build whose loader list includes `heifload`.
bool vips_reads_avif() {
    static const bool ok =
        reader_available() && run_output("vips -l 2>/dev/null | grep -q heifload").has_value();
    return ok;
}

// Opaque unless the layout keeps alpha, so converting to an RGB layout (which blends onto white) keeps the
// colours the read-back is compared with.
Image smooth_image(Layout layout) {
    // The image is filled as Rgba8 and then converted, so a single fill loop serves every layout.
    Image img = *Image::create(kSW, kSH, Layout::Rgba8);
    for (unsigned y = 0; y < kSH; ++y)
        for (unsigned x = 0; x < kSW; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            for (unsigned c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(smooth(x, y, c));
            // The alpha falls by 7 per column, for example 255 at x = 0 and 234 at x = 3. Later
            // the decoded alpha must reproduce this ramp exactly.
            p[3] = has_alpha(layout) ? static_cast<std::uint8_t>(255 - 7 * x) : 255;
        }
    return *convert(img, layout);
}

// The AV1 codec configuration box says how the chroma is sampled.
struct Av1Config {
    bool monochrome, subsampling_x, subsampling_y;
};
// This scans byte by byte for the `av1C` box type and uses the first match. The bound `i + 8`
// keeps `i + 6` inside the buffer.
std::optional<Av1Config> av1_config(const Buffer& avif) {
    for (std::size_t i = 0; i + 8 <= avif.size(); ++i)
        if (std::memcmp(avif.data() + i, "av1C", 4) == 0) {
            // Offset 6 from the type tag is the third byte of the AV1 configuration record. Its
            // bits 0x10, 0x08 and 0x04 are monochrome, chroma_subsampling_x and
            // chroma_subsampling_y.
            const std::uint8_t flags = avif[i + 6];
            return Av1Config{(flags & 0x10) != 0, (flags & 0x08) != 0, (flags & 0x04) != 0};
        }
    return std::nullopt;
}

TEST(AvifCodec, EncodesFullChromaThatAnotherReaderDecodes) {
    struct Case {
        Layout layout;
        bool alpha;
    };
    // There are three cases: one opaque 8-bit layout and two layouts with alpha, the second of
    // which checks that 16-bit input still encodes and reads back.
    for (Case t : {Case{Layout::Rgb8, false}, Case{Layout::Rgba8, true}, Case{Layout::Rgba16, true}}) {
        SCOPED_TRACE(layout_name(t.layout));
        const Image src = smooth_image(t.layout);
        auto avif = codecs::avif_encode(src);
        ASSERT_TRUE(avif) << avif.error();
        EXPECT_TRUE(codecs::avif_signature(*avif));
        ASSERT_GE(avif->size(), 12u);
        // Bytes 0–3 are the box size and bytes 4–7 are `ftyp`, so bytes 8–11 hold the major brand.
        EXPECT_EQ(std::string(avif->begin() + 8, avif->begin() + 12), "avif");
        auto config = av1_config(*avif);
        ASSERT_TRUE(config);
        EXPECT_FALSE(config->monochrome);
        EXPECT_FALSE(config->subsampling_x);  // 4:4:4
        EXPECT_FALSE(config->subsampling_y);

        // Without vips the loop still runs the container checks for every layout. The skip is
        // reported only after the loop.
        if (!vips_reads_avif()) continue;
        auto theirs = read_back(*avif, "avif");
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->width, kSW);
        ASSERT_EQ(theirs->height, kSH);
        // Lossy colour within a few levels; alpha is coded losslessly.
        ASSERT_EQ(theirs->mode, t.alpha ? "RGBA" : "RGB");
        Image got = *Image::create(kSW, kSH, t.alpha ? Layout::Rgba8 : Layout::Rgb8);
        // This copies vips' samples byte for byte, which relies on 8-bit interleaved output; the
        // mode check above confirms RGB or RGBA.
        std::copy(theirs->samples.begin(), theirs->samples.end(), got.data());
        // The colour as coded, alpha aside (a conversion to RGB would blend it onto white).
        Image colour = *Image::create(kSW, kSH, Layout::Rgb8);
        // The loop keeps the first three bytes of each pixel, so for RGBA it drops every fourth
        // byte.
        const std::size_t ch = t.alpha ? 4 : 3;
        for (unsigned y = 0; y < kSH; ++y)
            for (unsigned x = 0; x < kSW; ++x) std::copy_n(got.row(y) + x * ch, 3, colour.row(y) + x * 3);
        // The tolerance is 6 levels of 255 per channel, because the colour is coded lossily.
        EXPECT_TRUE(pixels_match(colour, smooth, 6));
        if (!t.alpha) continue;
        for (unsigned y = 0; y < kSH; ++y)
            for (unsigned x = 0; x < kSW; ++x) ASSERT_EQ(sample(got, x, y, 3), 255 - 7 * x) << x << "," << y;
    }
    if (!vips_reads_avif()) GTEST_SKIP() << "libvips cannot read AVIF here; only the container was checked";
}

TEST(AvifCodec, Signature) {
    // The box is 16 bytes: a size field, `ftyp`, the four-byte major brand under test, a zero
    // minor version, and `mif1` as the compatible brand.
    auto box = [](const char* brand) {
        std::vector<std::uint8_t> b = {0, 0, 0, 0x1c, 'f', 't', 'y', 'p'};
        b.insert(b.end(), brand, brand + 4);
        b.insert(b.end(), {0, 0, 0, 0, 'm', 'i', 'f', '1'});
        return b;
    };
    EXPECT_TRUE(codecs::avif_signature(box("avif")));
    // The image-sequence brand is accepted as well as the still-image brand.
    EXPECT_TRUE(codecs::avif_signature(box("avis")));
    EXPECT_FALSE(codecs::avif_signature(box("heic")));
    // `mif1` as the major brand is refused, even though every box here lists it as compatible. The
    // decision therefore rests on the major brand.
    EXPECT_FALSE(codecs::avif_signature(box("mif1")));
    // Eleven bytes end in the middle of the brand, so the signature must not match.
    EXPECT_FALSE(codecs::avif_signature(Bytes(box("avif").data(), 11)));
}

TEST(AvifCodec, RefusesAnEmptyImage) {
    auto avif = codecs::avif_encode(Image{});
    ASSERT_FALSE(avif);
    EXPECT_TRUE(avif.error().starts_with("Format error encoding AVIF: ")) << avif.error();
}

}  // namespace
}  // namespace vellumo::test::png_jpeg_webp_qoi
