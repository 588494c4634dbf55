// Radiance HDR codec: files from ImageMagick and libvips (tests/fixtures/hdr/make.sh), hand-made scanlines in
// every encoding and orientation, hostile files, and our encoder's output read back by libvips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using codecs::Bytes;
using Bytes8 = std::vector<std::uint8_t>;

// Copies the characters as bytes, with no terminator.
Bytes8 text(std::string_view s) {
    return {s.begin(), s.end()};
}

// Builds a file from the "#?RADIANCE" magic, an RGBE FORMAT line, the blank line that ends the
// header, and the given resolution line, followed by the raw body. The resolution text is inserted
// unchecked so that tests can feed in malformed lines.
Bytes8 hdr_file(std::string_view resolution, std::initializer_list<std::uint8_t> body) {
    Bytes8 out = text("#?RADIANCE\n");
    const Bytes8 res = text("FORMAT=32-bit_rle_rgbe\n\n" + std::string(resolution) + "\n");
    out.insert(out.end(), res.begin(), res.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Every channel within `steps` RGBE steps of its pixel, a step being at most 1/128 of the largest channel.
void expect_close(const Image& img, const std::vector<float>& want, float steps) {
    ASSERT_EQ(img.layout(), Layout::Rgb32F);
    ASSERT_EQ(want.size(), std::size_t{img.width()} * img.height() * 3);
    const float* got = img.samples<float>();
    // Tolerance is (largest channel of the wanted pixel) / 128 × steps + 1e-6, because RGBE shares
    // one exponent per pixel. For want (2, 1, 0.5) with one step, each channel may be off by
    // 0.015625.
    for (std::size_t p = 0; p < want.size() / 3; ++p) {
        const float m = std::max({want[3 * p], want[3 * p + 1], want[3 * p + 2]});
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(got[3 * p + c], want[3 * p + c], m / 128.0f * steps + 1e-6f)
                << "pixel " << p << " channel " << c;
    }
}

// The Rgb8 test pattern scaled to floats from 0 to `scale`, in the same sample order.
std::vector<float> pattern_floats(std::uint32_t w, std::uint32_t h, float scale) {
    const Image p = test::pattern(w, h, Layout::Rgb8);
    std::vector<float> out;
    for (std::size_t i = 0; i < p.byte_size(); ++i) out.push_back(p.data()[i] / 255.0f * scale);
    return out;
}

struct FixtureCase {
    const char* file;
    std::uint32_t w, h;
    float scale;  // pixel = pattern / 255 × scale
    float steps;  // tolerance in RGBE steps
};

class HdrFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(HdrFixture, DecodesWithinRgbePrecision) {
    const FixtureCase& c = GetParam();
    const auto data = test::read_bytes(test::fixture(std::string("hdr/") + c.file));
    ASSERT_FALSE(data.empty());
    // The file must be recognised by the codec's own signature check and by the registry, under
    // the name "HDR".
    EXPECT_TRUE(codecs::hdr_signature(data));
    ASSERT_NE(codecs::format_for_signature(data), nullptr);
    EXPECT_EQ(codecs::format_for_signature(data)->name, "HDR");
    auto header = codecs::hdr_header(data);
    ASSERT_TRUE(header) << header.error();
    auto img = codecs::hdr_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.w);
    EXPECT_EQ(img->height(), c.h);
    EXPECT_EQ(header->width, c.w);
    EXPECT_EQ(header->height, c.h);
    EXPECT_EQ(header->layout, Layout::Rgb32F);
    expect_close(*img, pattern_floats(c.w, c.h, c.scale), c.steps);
}

TEST_P(HdrFixture, EveryTruncationFails) {
    const auto data = test::read_bytes(test::fixture(std::string("hdr/") + GetParam().file));
    // Every prefix, the empty one included, must fail with the HDR format-error prefix.
    for (std::size_t n = 0; n < data.size(); ++n) {
        auto img = codecs::hdr_decode(Bytes(data).first(n), {});
        ASSERT_FALSE(img) << "cut to " << n;
        EXPECT_TRUE(img.error().starts_with("Format error decoding HDR: ")) << img.error();
    }
}

// Test names are the first five characters of the file: "rle_9", "flat_" and "brigh".
INSTANTIATE_TEST_SUITE_P(Files, HdrFixture,
                         ::testing::Values(FixtureCase{"rle_9x5.hdr", 9, 5, 1.0f, 1.0f},
                                           FixtureCase{"flat_5x3.hdr", 5, 3, 1.0f, 1.0f},
                                           FixtureCase{"bright_9x5.hdr", 9, 5, 8.0f, 2.0f}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 5); });

// A 3 × 2 image whose red channel numbers the pixels 1..6 row by row from the top left; each orientation
// lists the order in which its scanlines store them.
TEST(HdrDecode, AllEightOrientations) {
    struct Case {
        const char* resolution;
        std::vector<std::uint8_t> order;
    };
    // The first axis is the one the scanlines step along, and its sign gives the direction. "-Y 2
    // +X 3" is rows from the top, left to right. "+X 3 -Y 2" is columns from the left, top to
    // bottom, giving 1, 4, 2, 5, 3, 6.
    const std::vector<Case> cases = {
        {"-Y 2 +X 3", {1, 2, 3, 4, 5, 6}}, {"-Y 2 -X 3", {3, 2, 1, 6, 5, 4}},
        {"+Y 2 +X 3", {4, 5, 6, 1, 2, 3}}, {"+Y 2 -X 3", {6, 5, 4, 3, 2, 1}},
        {"+X 3 -Y 2", {1, 4, 2, 5, 3, 6}}, {"+X 3 +Y 2", {4, 1, 5, 2, 6, 3}},
        {"-X 3 -Y 2", {3, 6, 2, 5, 1, 4}}, {"-X 3 +Y 2", {6, 3, 5, 2, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        Bytes8 file = hdr_file(c.resolution, {});
        for (std::uint8_t v : c.order) file.insert(file.end(), {v, 0, 0, 136});  // red = v exactly
        auto header = codecs::hdr_header(file);
        auto img = codecs::hdr_decode(file, {});
        ASSERT_TRUE(img) << img.error();
        ASSERT_TRUE(header);
        EXPECT_EQ(img->width(), 3u);
        EXPECT_EQ(img->height(), 2u);
        EXPECT_EQ(header->width, 3u);
        EXPECT_EQ(header->height, 2u);
        // After decoding, the pixels must be in top-left row-major order whatever the stored
        // order, so red of pixel i is i + 1.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(img->samples<float>()[3 * i], static_cast<float>(i + 1)) << "pixel " << i;
    }
}

TEST(HdrDecode, ScanlineEncodings) {
    // New RLE, width 8: red one run, green literals, blue two runs, exponent one run.
    const Bytes8 rle = hdr_file("-Y 1 +X 8", {2,    2,   0,    8,                  //
                                              0x88, 200,                           // R: 8 × 200
                                              8,    1,   2,    3,  4, 5, 6, 7, 8,  // G: literals
                                              0x84, 10,  0x84, 20,                 // B: 4 × 10, 4 × 20
                                              0x88, 129});                         // E: 2^(129-136)
    auto img = codecs::hdr_decode(rle, {});
    ASSERT_TRUE(img) << img.error();
    for (int x = 0; x < 8; ++x) {
        const float* p = img->samples<float>() + 3 * x;
        // With exponent 129, each value is mantissa × 2^(129 − 136) = mantissa / 128.
        EXPECT_EQ(p[0], 200.0f / 128);
        EXPECT_EQ(p[1], (x + 1) / 128.0f);
        EXPECT_EQ(p[2], (x < 4 ? 10 : 20) / 128.0f);
    }

    // Old RLE: 1 1 1 n repeats the last pixel n times; consecutive markers shift by 8 more bits.
    Bytes8 old = hdr_file("-Y 1 +X 300", {50, 60, 70, 137, 1, 1, 1, 43, 1, 1, 1, 1});  // 1 + 43 + 256
    img = codecs::hdr_decode(old, {});
    ASSERT_TRUE(img) << img.error();
    // Blue 70 with exponent 137 is 70 × 2^(137 − 136) = 140, and it must hold for all 300 pixels.
    for (int x = 0; x < 300; ++x) ASSERT_EQ(img->samples<float>()[3 * x + 2], 70.0f * 2) << x;

    // An exponent of 0 is black whatever the mantissa.
    img = codecs::hdr_decode(hdr_file("-Y 1 +X 1", {9, 9, 9, 0}), {});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->samples<float>()[0], 0.0f);

    // Header with other lines, and the RGBE magic.
    Bytes8 rgbe =
        text("#?RGBE\n# made by hand\nEXPOSURE=2\n\tGAMMA=1\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
    rgbe.insert(rgbe.end(), {128, 64, 32, 129});
    img = codecs::hdr_decode(rgbe, {});
    ASSERT_TRUE(img) << img.error();
    // 128 / 128 = 1.0 and 32 / 128 = 0.25: the EXPOSURE line is skipped and not applied.
    EXPECT_EQ(img->samples<float>()[0], 1.0f);
    EXPECT_EQ(img->samples<float>()[2], 0.25f);
}

TEST(HdrDecode, HostileFilesEndInAnError) {
    // In the header cases, the resolution must name both axes, each once, with nothing after them.
    // A number beyond 32 bits is invalid. 65536 × 65536 exceeds the default memory limit. 5000 ×
    // 5000 passes the limit but four body bytes cannot fill it.
    struct Bad {
        const char* name;
        Bytes8 file;
        const char* error;
    };
    // In the RLE cases, width bytes 0, 9 contradict "+X 8"; a run of 0x89 = 9 or nine literals
    // overflow 8 pixels; and a count byte of 0 is refused. In the old encoding, a repeat needs an
    // earlier pixel and must stay within the line. Five consecutive markers would shift the count
    // by 32 bits and are refused as too large.
    const std::vector<Bad> cases = {
        {"no magic", text("#?RADIANC\n\n-Y 1 +X 1\n\1\1\1\1"), "magic"},
        {"XYZE", text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\1\2\3\4"), "XYZE"},
        {"other format", text("#?RADIANCE\nFORMAT=24-bit\n\n-Y 1 +X 1\n\1\2\3\4"), "unsupported FORMAT"},
        {"header never ends", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), "ends in the header"},
        {"no resolution line end", text("#?RADIANCE\n\n-Y 1 +X 1"), "resolution"},
        {"same axis twice", hdr_file("-Y 1 +Y 1", {1, 2, 3, 4}), "invalid resolution"},
        {"unknown axis", hdr_file("-Z 1 +X 1", {1, 2, 3, 4}), "invalid resolution"},
        {"junk after resolution", hdr_file("-Y 1 +X 1 x", {1, 2, 3, 4}), "invalid resolution"},
        {"zero height", hdr_file("-Y 0 +X 1", {}), "no pixels"},
        {"number beyond 32 bits", hdr_file("-Y 99999999999 +X 1", {}), "invalid resolution"},
        {"65536 × 65536", hdr_file("-Y 65536 +X 65536", {1, 2, 3, 4}), "Memory limit exceeded"},
        {"5000 × 5000 from 4 bytes", hdr_file("-Y 5000 +X 5000", {1, 2, 3, 4}), "too short"},
        {"RLE length mismatch", hdr_file("-Y 1 +X 8", {2, 2, 0, 9, 0x88, 1, 0x88, 1, 0x88, 1, 0x88, 1}),
         "does not match"},
        {"RLE run past the end", hdr_file("-Y 1 +X 8", {2, 2, 0, 8, 0x89, 1, 0x88, 1, 0x88, 1, 0x88, 1}),
         "past the end"},
        {"RLE literal past the end", hdr_file("-Y 1 +X 8", {2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "past the end"},
        {"RLE zero count", hdr_file("-Y 1 +X 8", {2, 2, 0, 8, 0, 0x88, 1, 0x88, 1, 0x88, 1, 0x88, 1}),
         "length zero"},
        {"RLE cut in a channel", hdr_file("-Y 1 +X 8", {2, 2, 0, 8, 0x88, 1, 0x84, 1}), "ends in a scanline"},
        {"repeat with nothing before", hdr_file("-Y 1 +X 3", {1, 1, 1, 2, 5, 5, 5, 130}), "no pixel before"},
        {"repeat beyond the line", hdr_file("-Y 1 +X 3", {5, 5, 5, 130, 1, 1, 1, 3}), "past the end"},
        {"five repeat markers",
         hdr_file("-Y 1 +X 9", {5, 5, 5, 130, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0}),
         "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = codecs::hdr_decode(c.file, {});
        ASSERT_FALSE(img);
        // Matching by substring keeps only the quoted fragment fixed.
        EXPECT_NE(img.error().find(c.error), std::string::npos) << img.error();
    }
    // The header alone reports what the decoder would refuse for its size.
    auto header = codecs::hdr_header(hdr_file("-Y 65536 +X 65536", {}));
    // The header reports the size that `hdr_decode` refused.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 65536u);
}

// Copies `v` into a new Rgb32F image; `v` must hold w × h × 3 floats.
Image float_image(std::uint32_t w, std::uint32_t h, const std::vector<float>& v) {
    Image img = *Image::create(w, h, Layout::Rgb32F);
    std::memcpy(img.data(), v.data(), v.size() * sizeof(float));
    return img;
}

TEST(HdrEncode, RoundTripsWithinRgbePrecision) {
    for (std::uint32_t w : {3u, 8u, 40u}) {  // flat below 8 pixels, new RLE from 8
        SCOPED_TRACE(w);
        std::vector<float> v;
        // Every seventh sample is 3.0. The others are 1.37^(k − 20) for k from 0 to 39, spanning
        // many orders of magnitude, so small channels beside large ones test the shared-exponent
        // tolerance.
        for (std::uint32_t i = 0; i < w * 4 * 3; ++i)
            v.push_back(i % 7 == 0 ? 3.0f : std::pow(1.37f, float(i % 40) - 20));
        const Image src = float_image(w, 4, v);
        auto enc = codecs::hdr_encode(src);
        ASSERT_TRUE(enc) << enc.error();
        auto back = codecs::hdr_decode(*enc, {});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width(), w);
        expect_close(*back, v, 2.0f);
        const std::string head(enc->begin(), enc->end());
        // The body starts after "+X ", the digits and the newline: 4 + digit count. For w = 40,
        // "+X 40\n" is 6 bytes.
        const std::size_t body = head.find("+X " + std::to_string(w) + "\n") + 4 + std::to_string(w).size();
        // Bytes 2, 2 open a new-RLE scanline. They must appear exactly when the width is at least
        // 8, and not otherwise.
        EXPECT_EQ((*enc)[body] == 2 && (*enc)[body + 1] == 2, w >= 8);
    }
}

TEST(HdrEncode, ClampsWhatRgbeCannotHold) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative, NaN, finite, infinite, subnormal and zero inputs, two pixels of three channels.
    const Image src = float_image(2, 1, {-1.0f, nan, 0.5f, inf, 1e-40f, 0.0f});
    auto back = codecs::hdr_decode(*codecs::hdr_encode(src), {});
    ASSERT_TRUE(back);
    const float* p = back->samples<float>();
    // Negative and NaN both come back as 0.
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 0.5f);
    EXPECT_GT(p[3], 1e38f);  // the largest RGBE value
    EXPECT_TRUE(std::isfinite(p[3]));
    // A subnormal value is too small for any exponent and comes back as 0.
    EXPECT_EQ(p[4], 0.0f);
}

TEST(HdrEncode, ConvertsIntegerLayoutsToFloat) {
    const Image src = test::pattern(9, 2, Layout::Rgba8);
    auto back = codecs::hdr_decode(*codecs::hdr_encode(src), {});
    ASSERT_TRUE(back);
    // HDR holds no alpha: each colour as it looks over white, v * a / 255 + 255 - a rounded, in 8 bits.
    std::vector<float> want;
    for (std::size_t i = 0; i < src.byte_size(); ++i) {
        if (i % 4 == 3) continue;
        const unsigned v = src.data()[i], a = src.data()[i - i % 4 + 3];
        // Integer blend over white with rounding. v = 100, a = 128 gives (12800 + 32385 + 127) /
        // 255 = 177, then 177 / 255.
        want.push_back(static_cast<float>((v * a + 255 * (255 - a) + 127) / 255) / 255.0f);
    }
    expect_close(*back, want, 2.0f);
    // An empty image cannot be encoded.
    EXPECT_FALSE(codecs::hdr_encode(Image{}));
}

TEST(HdrEncode, LibvipsReadsOurFile) {
    if (!test::have_command("vips")) GTEST_SKIP() << "libvips tools are not installed";
    std::vector<float> v;
    // Values 0 to 7.5 in steps of 0.75, with 100 added to every fifth sample, give 12 × 3 pixels
    // of wide range.
    for (int i = 0; i < 12 * 3 * 3; ++i) v.push_back(float(i % 11) * 0.75f + (i % 5 == 0 ? 100.0f : 0.0f));
    const Image src = float_image(12, 3, v);
    test::TempDir dir;
    test::write_bytes(dir / "ours.hdr", *codecs::hdr_encode(src));
    bool ok = false;
    // rad2float turns the file into a float image, rawsave dumps bare samples, and cat sends them
    // to the captured output.
    const auto raw = test::run_output("cd '" + dir.path() +
                                          "' && vips rad2float ours.hdr f.v && vips rawsave f.v f.raw"
                                          " && cat f.raw",
                                      ok);
    ASSERT_TRUE(ok);
    // 108 floats at 4 bytes each is 432 bytes. Any header or size mismatch fails here.
    ASSERT_EQ(raw.size(), v.size() * sizeof(float));
    std::vector<float> seen(v.size());
    std::memcpy(seen.data(), raw.data(), raw.size());
    // libvips reads a mantissa m as m + 0.5, so allow one step either way.
    expect_close(float_image(12, 3, seen), v, 2.0f);
}

}  // namespace
}  // namespace vellumo
