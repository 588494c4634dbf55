// PNM/PAM codec: files written by ImageMagick (tests/fixtures/pnm/make.py), hand-made edge cases, hostile
// headers, and our encoder's output read back by ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/convert.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using codecs::Bytes;

// Copies a string's bytes into a vector. A string_view of a std::string keeps its full size, so
// zero bytes appended by with_bytes reach the decoder intact.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// One fixture under pnm/ and the layout the decoder must return for it; a sibling ".raw" file
// holds the expected samples.
struct FixtureCase {
    const char* file;
    Layout layout;
    bool binary;  // every shorter prefix must fail
};

class PnmFixture : public ::testing::TestWithParam<FixtureCase> {};

// Header and full decode must agree with each other and with the stored raw samples. Samples are
// compared through raw_be, so 16-bit fixtures are matched as big-endian bytes; every fixture is
// 7x5.
TEST_P(PnmFixture, DecodesLikeImageMagick) {
    const FixtureCase& c = GetParam();
    const auto data = test::read_bytes(test::fixture(std::string("pnm/") + c.file));
    const auto expect = test::read_bytes(test::fixture(std::string("pnm/") + c.file + ".raw"));
    ASSERT_FALSE(data.empty());
    auto header = codecs::pnm_header(data);
    ASSERT_TRUE(header) << header.error();
    auto img = codecs::pnm_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), 7u);
    EXPECT_EQ(img->height(), 5u);
    EXPECT_EQ(img->layout(), c.layout);
    EXPECT_EQ(header->width, img->width());
    EXPECT_EQ(header->height, img->height());
    EXPECT_EQ(header->layout, img->layout());
    EXPECT_EQ(test::raw_be(*img), expect);
    // Three bytes, the magic and one separator, already satisfy the signature check.
    EXPECT_TRUE(codecs::pnm_signature(Bytes(data).first(3)));
}

// Every prefix length from 0 up to one short of the whole file is tried. For binary variants each
// one must fail with the PNM prefix. ASCII prefixes are still decoded but not judged, since
// cutting a final "255" to "25" can leave a valid file.
TEST_P(PnmFixture, TruncatedFilesFailCleanly) {
    const FixtureCase& c = GetParam();
    const auto data = test::read_bytes(test::fixture(std::string("pnm/") + c.file));
    for (std::size_t n = 0; n < data.size(); ++n) {
        auto img = codecs::pnm_decode(Bytes(data).first(n), {});
        // ASCII files may still parse when only trailing digits or whitespace are cut.
        if (c.binary) {
            ASSERT_FALSE(img) << c.file << " cut to " << n << " bytes";
            EXPECT_TRUE(img.error().starts_with("Format error decoding PNM: ")) << img.error();
        }
    }
}

// Covers every magic from P1 to P7, plus maxvals that are neither 255 nor 65535. Maxval 15 still
// gives L8 while 1023 gives Rgb16, so the sample width follows whether maxval fits in 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Files, PnmFixture,
    ::testing::Values(
        FixtureCase{"p1.pbm", Layout::L8, false}, FixtureCase{"p4.pbm", Layout::L8, true},
        FixtureCase{"p2.pgm", Layout::L8, false}, FixtureCase{"p5.pgm", Layout::L8, true},
        FixtureCase{"p3.ppm", Layout::Rgb8, false}, FixtureCase{"p6.ppm", Layout::Rgb8, true},
        FixtureCase{"p5_16.pgm", Layout::L16, true}, FixtureCase{"p6_16.ppm", Layout::Rgb16, true},
        FixtureCase{"p3_16.ppm", Layout::Rgb16, false}, FixtureCase{"p5_maxval15.pgm", Layout::L8, true},
        FixtureCase{"p6_maxval1023.ppm", Layout::Rgb16, true}, FixtureCase{"gray.pam", Layout::L8, true},
        FixtureCase{"graya.pam", Layout::La8, true}, FixtureCase{"rgb.pam", Layout::Rgb8, true},
        FixtureCase{"rgba.pam", Layout::Rgba8, true}, FixtureCase{"rgba16.pam", Layout::Rgba16, true}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "p1.pbm" becomes
        // "p1_pbm".
        std::string n = info.param.file;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

// Hand-made files for what ImageMagick never writes: comments in odd places, touching bitmap digits, odd
// maxvals, PAM without TUPLTYPE.
struct EdgeCase {
    const char* name;
    std::string file;
    std::uint32_t w, h;
    Layout layout;
    std::vector<std::uint8_t> raw;  // expected samples, 16-bit big-endian
};

// Appends raw bytes after a text header, so binary samples, zero included, can follow an ASCII
// header without escapes.
std::string with_bytes(std::string head, std::initializer_list<std::uint8_t> tail) {
    for (std::uint8_t b : tail) head += static_cast<char>(b);
    return head;
}

TEST(PnmDecode, EdgeCases) {
    // Worked values: in P1, 1 is black (0) and 0 is white (255). With maxval 300, sample 300 gives
    // 0xffff and 150 gives 150*65535/300 = 32767.5, stored as 0x8000. With ASCII maxval 1000,
    // sample 1 gives 65.5, stored as 0x0042, so scaling rounds to nearest. P4 rows pad to whole
    // bytes: at width 3 only the top three bits of each byte count.
    const std::vector<EdgeCase> cases = {
        {"touching P1 digits", "P1\n3 2\n101\n010", 3, 2, Layout::L8, {0, 255, 0, 255, 0, 255}},
        {"P1 digits with no separator at all", "P1 4 1 0110", 4, 1, Layout::L8, {255, 0, 0, 255}},
        {"comments between every field", "P2#a\n3#b\n 1 #c\n 4 # d\n0 2 4", 3, 1, Layout::L8, {0, 128, 255}},
        {"comment right after maxval", with_bytes("P5 2 1 255#x\n", {7, 9}), 2, 1, Layout::L8, {7, 9}},
        {"tabs and CRLF between samples",
         "P3\r\n1 2\r\n255\r\n1\t2\t3\r\n4 5 6",
         1,
         2,
         Layout::Rgb8,
         {1, 2, 3, 4, 5, 6}},
        {"maxval 1 binary grey", with_bytes("P5 2 1 1\n", {0, 1}), 2, 1, Layout::L8, {0, 255}},
        {"maxval 300 scales to 16 bits",
         with_bytes("P5 2 1 300\n", {0x01, 0x2C, 0x00, 0x96}),
         2,
         1,
         Layout::L16,
         {0xff, 0xff, 0x80, 0x00}},
        {"ASCII maxval 1000", "P2 2 1 1000 1000 1", 2, 1, Layout::L16, {0xff, 0xff, 0x00, 0x42}},
        {"P4 row padding",
         with_bytes("P4 3 2\n", {0b10100000, 0b01011111}),
         3,
         2,
         Layout::L8,
         {0, 255, 0, 255, 0, 255}},
        {"PAM without TUPLTYPE, depth 2",
         with_bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n", {5, 6}),
         1,
         1,
         Layout::La8,
         {5, 6}},
        {"PAM BLACKANDWHITE",
         with_bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}),
         2,
         1,
         Layout::L8,
         {0, 255}},
        {"PAM comments, blank lines, unknown keys",
         with_bytes("P7\n# hi\n\nWIDTH 1\nHEIGHT 1\nX-KEY 9\nDEPTH 1\n"
                    "MAXVAL 1000\nTUPLTYPE GRAYSCALE\nENDHDR\n",
                    {0x01, 0xF4}),
         1,
         1,
         Layout::L16,
         {0x80, 0x00}},
        {"PAM GRAYSCALE_ALPHA 16-bit",
         with_bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\n"
                    "TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
                    {1, 2, 3, 4}),
         1,
         1,
         Layout::La16,
         {1, 2, 3, 4}},
    };
    // Both the header and the full decode must succeed, and their layouts must agree for every
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = bytes_of(c.file);
        auto header = codecs::pnm_header(data);
        auto img = codecs::pnm_decode(data, {});
        ASSERT_TRUE(img) << img.error();
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(img->width(), c.w);
        EXPECT_EQ(img->height(), c.h);
        EXPECT_EQ(img->layout(), c.layout);
        EXPECT_EQ(header->layout, img->layout());
        EXPECT_EQ(test::raw_be(*img), c.raw);
    }
}

// Each case must fail with the PNM prefix and also contain its fragment, which pins the check that
// rejects it.
TEST(PnmDecode, HostileFilesEndInAnError) {
    struct Bad {
        const char* name;
        std::string file;
        const char* error;  // part of the message
    };
    // Five ASCII samples where six are needed give "too short", but the same data with trailing
    // spaces gives "ends in the pixel data". The thirty-odd-digit sample is not refused for its
    // length; it is reported as 999 above maxval 100.
    const std::vector<Bad> cases = {
        {"empty", "", "not a PNM file"},
        {"P8", "P8 1 1 255\n", "not a PNM file"},
        {"zero width", "P6\n0 5\n255\n", "width is zero"},
        {"zero height", "P5 5 0 255\n", "height is zero"},
        {"width beyond 32 bits", "P6\n99999999999 1\n255\n", "width is too large"},
        {"maxval too large", "P5 1 1 70000\n", "maxval is too large"},
        {"maxval zero", "P5 1 1 0\n", "maxval is zero"},
        {"letters for a number", "P5 a 1 255\n", "expected a number"},
        {"no whitespace after maxval", "P5 1 1 255x", "expected whitespace"},
        {"header cut", "P6 1 1", "ends"},
        {"binary data short", with_bytes("P5 2 2 255\n", {0}), "too short"},
        {"binary sample above maxval", with_bytes("P5 1 1 9\n", {10}), "larger than maxval"},
        {"16-bit sample above maxval", with_bytes("P5 1 1 300\n", {0x01, 0x2D}), "larger than maxval"},
        {"ASCII sample above maxval", "P2 2 1 100\n5 101", "larger than maxval"},
        {"ASCII sample of many digits", "P2 1 1 100\n00000000000000000000000000000999", "larger than maxval"},
        {"ASCII data short", "P3 1 2 255\n1 2 3 4 5", "too short"},
        {"ASCII data ends", "P3 1 2 255\n1 2 3 4 5          ", "ends in the pixel data"},
        {"negative ASCII sample", "P2 1 1 255\n-1", "expected a number"},
        {"sample glued to junk", "P2 2 1 255\n1x 2", "not a number"},
        {"P1 digit 2", "P1 2 1\n0 2", "not 0 or 1"},
        {"PAM depth and tupltype disagree",
         "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "does not match"},
        {"PAM without ENDHDR", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n", "before ENDHDR"},
        {"PAM without MAXVAL", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nENDHDR\n", "missing MAXVAL"},
        {"PAM CMYK", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
         "unsupported TUPLTYPE"},
        {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "unsupported DEPTH"},
        {"PAM width with junk", "P7\nWIDTH 1x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "not a number"},
        {"PAM BLACKANDWHITE maxval 255",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", "MAXVAL 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = codecs::pnm_decode(bytes_of(c.file), {});
        ASSERT_FALSE(img);
        EXPECT_TRUE(img.error().starts_with("Format error decoding PNM: ")) << img.error();
        EXPECT_NE(img.error().find(c.error), std::string::npos) << img.error();
    }
}

TEST(PnmDecode, LyingDimensionsAreCheckedBeforeAllocation) {
    // 65535 × 65535 RGB at 16 bits is 24 GiB: the header still reads, the decode stops at the limit.
    const auto big = bytes_of("P6\n65535 65535\n65535\n");
    auto header = codecs::pnm_header(big);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 65535u);
    EXPECT_EQ(header->layout, Layout::Rgb16);
    auto img = codecs::pnm_decode(big, {});
    ASSERT_FALSE(img);
    // The header still reads, but the default limit refuses with exactly this text before any
    // pixel buffer is sized.
    EXPECT_EQ(img.error(), "Memory limit exceeded");

    // Within the limit but with almost no data: refused by the data check, whatever the bound allows.
    codecs::DecodeOptions roomy;
    // 2^40 bytes is far above the 1.6e9 bytes of a 40000 x 40000 L8 image, so the memory bound
    // cannot be what rejects these. Each header announces 1.6e9 samples followed by one to three
    // bytes, and the message must say "too short".
    roomy.max_bytes = 1ull << 40;
    for (const char* head : {"P5 40000 40000 255\nxx", "P1 40000 40000\n0", "P2 40000 40000 255\n1 1"}) {
        auto r = codecs::pnm_decode(bytes_of(head), roomy);
        ASSERT_FALSE(r) << head;
        EXPECT_NE(r.error().find("too short"), std::string::npos) << r.error();
    }
}

// A valid signature is 'P', a digit from 1 to 7, then whitespace; two bytes, or a non-space third
// byte, are refused.
TEST(PnmSignature, NeedsDigitAndWhitespace) {
    EXPECT_TRUE(codecs::pnm_signature(bytes_of("P7\n")));
    EXPECT_TRUE(codecs::pnm_signature(bytes_of("P1 ")));
    EXPECT_FALSE(codecs::pnm_signature(bytes_of("P8\n")));
    EXPECT_FALSE(codecs::pnm_signature(bytes_of("P0\n")));
    EXPECT_FALSE(codecs::pnm_signature(bytes_of("P6x")));
    EXPECT_FALSE(codecs::pnm_signature(bytes_of("P6")));
    // The registry must return one and the same format object, compared by pointer, for this
    // content and for each of the five extensions.
    const auto* f = codecs::format_for_signature(bytes_of("P5\n1 1\n255\n"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "PNM");
    for (const char* ext : {"pbm", "pgm", "ppm", "pam", "pnm"})
        EXPECT_EQ(codecs::format_for_extension(ext), f);
}

// What our encoder writes for each extension, and what an independent reader makes of it.
struct EncodeCase {
    Layout in;
    const char* ext;
    const char* magic;   // first line of the file
    Layout read_back;    // layout our decoder returns: the input converted to what the variant holds
    const char* im_map;  // ImageMagick raw map for the read-back comparison
};

class PnmEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PnmEncode, WritesTheVariantTheExtensionNames) {
    // Our own decoder reads the output back first. Only then is the file handed to the outside
    // reader, so the first half runs even when that reader is missing.
    const EncodeCase& c = GetParam();
    const Image src = test::pattern(9, 4, c.in);
    auto enc = codecs::pnm_encode_as(src, c.ext);
    ASSERT_TRUE(enc) << enc.error();
    const std::string text(enc->begin(), enc->end());
    EXPECT_TRUE(text.starts_with(std::string(c.magic) + "\n")) << text.substr(0, 20);

    auto back = codecs::pnm_decode(*enc, {});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->layout(), c.read_back);
    std::vector<std::uint8_t> want;
    if (std::string(c.ext) == "pbm") {
        // Threshold at half of the grey value.
        const Image grey = *convert(src, Layout::L8);
        for (std::size_t i = 0; i < grey.byte_size(); ++i) want.push_back(grey.data()[i] < 128 ? 0 : 255);
    } else {
        // Other variants expect the source converted to the read_back layout; Rgba16 written as
        // ppm therefore loses its alpha.
        want = test::raw_be(*convert(src, c.read_back));
    }
    EXPECT_EQ(test::raw_be(*back), want);

    // The steps from here on need the external convert command; without it the test is skipped
    // after the checks above have already run.
    if (!test::have_command("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    test::TempDir dir;
    const std::string path = dir / (std::string("out.") + c.ext);
    test::write_bytes(path, *enc);
    bool ok = false;
    // Sample depth for the raw read-back: 16 when the read_back layout holds 16-bit samples,
    // otherwise 8. The result is compared with the big-endian want bytes.
    const int depth = sample_type(c.read_back) == SampleType::U16 ? 16 : 8;
    const auto seen = test::imagemagick_raw(path, c.im_map, depth, ok);
    ASSERT_TRUE(ok) << "ImageMagick could not read " << c.ext;
    EXPECT_EQ(seen, want);
}

// Float inputs come back as 16-bit, for example Rgb32F as Rgb16. For pnm the magic follows the
// channel count: L8 gives P5, Rgb16 gives P6, and La16 and Rgba32F give P7.
INSTANTIATE_TEST_SUITE_P(Variants, PnmEncode,
                         ::testing::Values(EncodeCase{Layout::Rgb8, "ppm", "P6", Layout::Rgb8, "rgb"},
                                           EncodeCase{Layout::Rgba16, "ppm", "P6", Layout::Rgb16, "rgb"},
                                           EncodeCase{Layout::L16, "pgm", "P5", Layout::L16, "gray"},
                                           EncodeCase{Layout::Rgb8, "pgm", "P5", Layout::L8, "gray"},
                                           EncodeCase{Layout::Rgb8, "pbm", "P4", Layout::L8, "gray"},
                                           EncodeCase{Layout::Rgba8, "pam", "P7", Layout::Rgba8, "rgba"},
                                           EncodeCase{Layout::L8, "pam", "P7", Layout::L8, "gray"},
                                           EncodeCase{Layout::La16, "pnm", "P7", Layout::La16, "graya"},
                                           EncodeCase{Layout::L8, "pnm", "P5", Layout::L8, "gray"},
                                           EncodeCase{Layout::Rgb16, "pnm", "P6", Layout::Rgb16, "rgb"},
                                           EncodeCase{Layout::Rgba32F, "pnm", "P7", Layout::Rgba16, "rgba"},
                                           EncodeCase{Layout::Rgb32F, "ppm", "P6", Layout::Rgb16, "rgb"}),
                         [](const auto& info) {
                             // Names join the input layout and the extension; each pair appears
                             // once, as gtest needs unique names.
                             return std::string(layout_name(info.param.in)) + "_" + info.param.ext;
                         });

TEST(PnmEncode, RefusesUnknownExtensionAndEmptyImage) {
    const Image img = test::pattern(2, 2, Layout::Rgb8);
    EXPECT_FALSE(codecs::pnm_encode_as(img, "xyz"));
    EXPECT_TRUE(codecs::pnm_encode_as(img, "PPM"));  // case does not matter
    // A default-constructed Image has nothing to write and must be refused.
    EXPECT_FALSE(codecs::pnm_encode_as(Image{}, "ppm"));
}

}  // namespace
}  // namespace vellumo
