/*
 * Exercises the JPEG codec in both directions. Decoding tests compare baseline, progressive, grey
 * and two CMYK fixtures with the pixel formulas of codec_liba_util, each within its own tolerance.
 * Encoder tests compare the quantisation tables and sampling factors printed by a Python helper
 * with ijg_table, read encoded pixels back through read_back and pin the clamping of quality.
 * Error tests truncate files, patch the start-of-frame segment found by find_marker, repeat scans
 * and tighten the memory limit, expecting the "Format error decoding JPEG: " prefix or the memory
 * limit text.
 */
#include <map>
#include <sstream>

#include "codec_test_support.hpp"
#include "imaging/convert.hpp"

namespace vellumo::test::png_jpeg_webp_qoi {
namespace {

using codecs::DecodeOptions;

// Four CMYK inks, one per 8 x 8 quadrant of the 16 x 16 CMYK fixtures, ordered cyan, magenta,
// yellow, black.
const unsigned kInks[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 128}, {51, 102, 153, 25}};

unsigned cmyk_expected(unsigned x, unsigned y, unsigned c) {
    // Quadrant index (y / 8) * 2 + x / 8: pixel (10, 3) lies in quadrant 1 and takes ink {255, 0,
    // 0, 0}.
    const unsigned* ink = kInks[(y / 8) * 2 + x / 8];
    // RGB channel c is (255 - ink) * (255 - K) / 255, rounded to nearest by the added 127. In
    // quadrant 2 (K = 128) red is (255 * 127 + 127) / 255 = 127; in quadrant 1 red is 0 and green
    // 255.
    return ((255 - ink[c]) * (255 - ink[3]) + 127) / 255;
}

// One decoding case: the fixture, the layout and size both header and image must report, the
// formula every sample should follow and how far a sample may stray from it.
struct JpegCase {
    const char* file;
    Layout layout;
    unsigned width, height;
    PixelFn want;
    unsigned tolerance;
};

TEST(JpegCodec, DecodesFixtures) {
    const JpegCase cases[] = {
        {"jpeg_baseline.jpg", Layout::Rgb8, kSW, kSH, smooth, 6},
        {"jpeg_progressive.jpg", Layout::Rgb8, kSW, kSH, smooth, 10},  // 4:2:0, quality 92
        {"jpeg_grey.jpg", Layout::L8, kSW, kSH,
         [](unsigned x, unsigned y, unsigned) { return 20 + 3 * x + 4 * y; }, 4},
        // Adobe-inverted CMYK, and the same inks stored plainly without the APP14 segment.
        {"jpeg_cmyk_adobe.jpg", Layout::Rgb8, 16, 16, cmyk_expected, 3},
        {"jpeg_cmyk_plain.jpg", Layout::Rgb8, 16, 16, cmyk_expected, 3},
    };
    for (const JpegCase& t : cases) {
        SCOPED_TRACE(t.file);
        const auto data = fixture_bytes(t.file);
        ASSERT_FALSE(data.empty());
        EXPECT_TRUE(codecs::jpeg_signature(data));
        auto header = codecs::jpeg_header(data);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, t.width);
        EXPECT_EQ(header->height, t.height);
        // Both CMYK files are expected as Rgb8, which is why cmyk_expected yields RGB values
        // rather than inks.
        EXPECT_EQ(header->layout, t.layout);
        auto img = codecs::jpeg_decode(data, {});
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->width(), t.width);
        ASSERT_EQ(img->height(), t.height);
        ASSERT_EQ(img->layout(), t.layout);
        EXPECT_TRUE(pixels_match(*img, t.want, t.tolerance));
    }
}

// The Annex K example tables (natural order) scaled by the IJG quality rule, limited to 1..255.
std::array<unsigned, 64> ijg_table(bool chroma, int quality) {
    static constexpr unsigned kLuma[64] = {
        16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
        69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
    static constexpr unsigned kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // The IJG scale in percent: 5000 / quality below 50, otherwise 200 - 2 * quality. Quality 50
    // gives 100 and keeps the base tables; 90 gives 20. Quality must be at least 1 because it is a
    // divisor.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<unsigned, 64> out{};
    for (int i = 0; i < 64; ++i) {
        // Scales and rounds to nearest: base 16 at quality 90 gives (16 * 20 + 50) / 100 = 3.
        const long v = ((chroma ? kChroma[i] : kLuma[i]) * scale + 50) / 100;
        // The clamp keeps each entry a usable 8-bit quantiser: never 0, never above 255 however
        // low the quality.
        out[i] = static_cast<unsigned>(std::clamp<long>(v, 1, 255));
    }
    return out;
}

// What the helper script reports: per component its id, horizontal and vertical sampling factors
// and quantisation table number, and per table number its 64 values.
struct JpegInfo {
    std::vector<std::array<unsigned, 4>> components;  // id, h, v, table
    std::map<unsigned, std::array<unsigned, 64>> tables;
};

// Writes the JPEG to a scratch file, runs jpeg_info.py on it and parses the printed words:
// "component" followed by four numbers, or "table" followed by its number and 64 values. A failed
// command or any other word gives nullopt.
std::optional<JpegInfo> pillow_info(const Buffer& jpeg) {
    test::TempDir dir;
    const std::string path = dir / "x.jpg";
    test::write_bytes(path, jpeg);
    auto out = run_output(pillow_python().value_or("python3") + " " +
                          test::fixture("png_jpeg_webp_qoi/jpeg_info.py") + " " + path + " 2>/dev/null");
    if (!out) return std::nullopt;
    JpegInfo info;
    std::istringstream lines(*out);
    std::string word;
    while (lines >> word) {
        if (word == "component") {
            std::array<unsigned, 4> c{};
            for (auto& v : c) lines >> v;
            info.components.push_back(c);
        } else if (word == "table") {
            unsigned n = 0;
            lines >> n;
            // operator[] creates the entry for table n, whose 64 values are then read in order.
            for (auto& v : info.tables[n]) lines >> v;
        } else {
            return std::nullopt;
        }
    }
    return info;
}

TEST(JpegCodec, EncoderWritesIjgTablesAndFullChroma) {
    if (!reader_available()) GTEST_SKIP() << "python3 with Pillow is not installed";
    const Image src = test::pattern(24, 16, Layout::Rgb8);
    for (int q : {90, 50}) {
        SCOPED_TRACE("quality " + std::to_string(q));
        auto jpeg = codecs::jpeg_encode_quality(src, q);
        ASSERT_TRUE(jpeg) << jpeg.error();
        auto info = pillow_info(*jpeg);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->components.size(), 3u);
        for (const auto& c : info->components) {
            EXPECT_EQ(c[1], 1u) << "component " << c[0];  // 1 x 1 sampling for every component
            EXPECT_EQ(c[2], 1u) << "component " << c[0];
        }
        EXPECT_EQ(info->components[0][3], 0u);  // Y uses the luminance table, Cb and Cr the chrominance one
        EXPECT_EQ(info->components[1][3], 1u);
        EXPECT_EQ(info->components[2][3], 1u);
        // Exactly two tables, 0 and 1, each equal to the IJG table computed here for the same
        // quality.
        ASSERT_EQ(info->tables.size(), 2u);
        EXPECT_EQ(info->tables[0], ijg_table(false, q));
        EXPECT_EQ(info->tables[1], ijg_table(true, q));
    }
}

TEST(JpegCodec, EncodedPixelsReadBackClose) {
    if (!reader_available()) GTEST_SKIP() << "python3 with Pillow is not installed";
    // Built by hand in Rgba8 so the encoder has to deal with alpha; the matching expected function
    // returns 255 in every channel where alpha is 0.
    Image smooth_rgb = *Image::create(kSW, kSH, Layout::Rgba8);
    for (unsigned y = 0; y < kSH; ++y)
        for (unsigned x = 0; x < kSW; ++x) {
            std::uint8_t* p = smooth_rgb.row(y) + 4 * x;
            for (unsigned c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(smooth(x, y, c));
            p[3] = x < 16 ? 0
                          : 255;  // blended onto white: the transparent columns (two whole blocks) turn white
        }
    // Multiplying the 8-bit ramp by 257 repeats the byte in both halves: 20 * 257 = 5140 = 0x1414,
    // so reduction to 8 bits gives 20 back.
    Image smooth_grey = *Image::create(kSW, kSH, Layout::L16);
    for (unsigned y = 0; y < kSH; ++y)
        for (unsigned x = 0; x < kSW; ++x)
            smooth_grey.samples<std::uint16_t>()[y * kSW + x] =
                static_cast<std::uint16_t>((20 + 3 * x + 4 * y) * 257);
    struct Case {
        const char* what;
        Image img;
        const char* mode;
        PixelFn want;
    };
    Case cases[] = {
        {"RGBA onto white", std::move(smooth_rgb), "RGB",
         [](unsigned x, unsigned y, unsigned c) { return x < 16 ? 255u : smooth(x, y, c); }},
        {"16-bit grey", std::move(smooth_grey), "L",
         [](unsigned x, unsigned y, unsigned) { return 20 + 3 * x + 4 * y; }},
    };
    for (Case& t : cases) {
        SCOPED_TRACE(t.what);
        auto jpeg = codecs::jpeg_encode(t.img);
        ASSERT_TRUE(jpeg) << jpeg.error();
        auto theirs = read_back(*jpeg, "jpg");
        ASSERT_TRUE(theirs);
        // Pillow's mode shows what was written: RGB for the RGBA input, its alpha gone, and L for
        // the 16-bit grey, stored with 8-bit samples.
        EXPECT_EQ(theirs->mode, t.mode);
        ASSERT_EQ(theirs->width, t.img.width());
        ASSERT_EQ(theirs->height, t.img.height());
        // The read-back samples go into an 8-bit Image of one or three channels so pixels_match
        // can check them against the formula.
        Image got = *Image::create(theirs->width, theirs->height,
                                   theirs->channels() == 1 ? Layout::L8 : Layout::Rgb8);
        std::copy(theirs->samples.begin(), theirs->samples.end(), got.data());
        // Quality 75 on a smooth picture stays within a few levels.
        EXPECT_TRUE(pixels_match(got, t.want, 8));
    }
}

// Equal encodings show the clamping: 0 and -50 act as 1, 1000 as 100, and jpeg_encode uses 75,
// while 75 and 90 must differ. Every comparison relies on the same input and quality encoding to
// the same bytes.
TEST(JpegCodec, QualityIsLimitedToOneToHundred) {
    const Image src = test::pattern(16, 16, Layout::Rgb8);
    EXPECT_EQ(*codecs::jpeg_encode_quality(src, 0), *codecs::jpeg_encode_quality(src, 1));
    EXPECT_EQ(*codecs::jpeg_encode_quality(src, -50), *codecs::jpeg_encode_quality(src, 1));
    EXPECT_EQ(*codecs::jpeg_encode_quality(src, 1000), *codecs::jpeg_encode_quality(src, 100));
    EXPECT_EQ(*codecs::jpeg_encode(src), *codecs::jpeg_encode_quality(src, 75));
    EXPECT_NE(*codecs::jpeg_encode_quality(src, 75), *codecs::jpeg_encode_quality(src, 90));
}

// Layouts JPEG cannot hold as they are (16-bit, float, grey with alpha) are converted before
// encoding; grey sources decode as L8, colour ones as Rgb8.
TEST(JpegCodec, EncodesFloatAndSixteenBitAfterConversion) {
    for (Layout l : {Layout::Rgb16, Layout::Rgba32F, Layout::La8}) {
        SCOPED_TRACE(layout_name(l));
        auto jpeg = codecs::jpeg_encode(test::pattern(9, 5, l));
        ASSERT_TRUE(jpeg) << jpeg.error();
        auto back = codecs::jpeg_decode(*jpeg, {});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->layout(), is_grey(l) ? Layout::L8 : Layout::Rgb8);
        EXPECT_EQ(back->width(), 9u);
    }
}

// Offset of the first 0xff followed by m, or with last set the final such pair; npos when there is
// none. Byte stuffing puts 0x00 after any 0xff in scan data, so the marker codes searched here
// only match real markers.
std::size_t find_marker(const std::vector<std::uint8_t>& d, std::uint8_t m, bool last = false) {
    std::size_t found = std::string::npos;
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xff && d[i + 1] == m) {
            found = i;
            if (!last) break;
        }
    return found;
}

// From the 0xff of a baseline (0xc0) or progressive (0xc2) start-of-frame: code at +1, length at
// +2, precision at +4, then big-endian height at +5 and width at +7.
std::vector<std::uint8_t> with_size(std::vector<std::uint8_t> jpeg, std::uint16_t w, std::uint16_t h) {
    std::size_t sof = find_marker(jpeg, 0xc0);
    if (sof == std::string::npos) sof = find_marker(jpeg, 0xc2);
    jpeg[sof + 5] = static_cast<std::uint8_t>(h >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(h);
    jpeg[sof + 7] = static_cast<std::uint8_t>(w >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(w);
    return jpeg;
}

TEST(JpegCodec, BrokenFilesEndInAnError) {
    for (const char* file : {"jpeg_baseline.jpg", "jpeg_progressive.jpg"}) {
        SCOPED_TRACE(file);
        const auto good = fixture_bytes(file);
        // Six truncations, then a zero width, a lossless frame and a wrong component count, each
        // built from the same fixture.
        std::vector<std::vector<std::uint8_t>> bad = truncations(good);
        bad.push_back(with_size(good, 0, kSH));
        auto lossless = good;  // the frame claims lossless coding, which this decoder does not do
        const std::size_t sof =
            find_marker(good, 0xc0) == std::string::npos ? find_marker(good, 0xc2) : find_marker(good, 0xc0);
        // sof + 1 is the marker code; 0xc3 marks a lossless frame.
        lossless[sof + 1] = 0xc3;
        bad.push_back(lossless);
        auto bad_sof = good;
        // sof + 9 is the component count, the byte after the width.
        bad_sof[sof + 9] = 9;  // 9 components announced, 3 described
        bad.push_back(bad_sof);
        for (std::size_t i = 0; i < bad.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i));
            auto img = codecs::jpeg_decode(bad[i], {});
            ASSERT_FALSE(img);
            EXPECT_TRUE(img.error().starts_with("Format error decoding JPEG: ")) << img.error();
        }
    }
    // A cut inside the entropy-coded data is reported by the library's own words.
    const auto good = fixture_bytes("jpeg_baseline.jpg");
    const std::vector<std::uint8_t> half(good.begin(),
                                         good.begin() + static_cast<std::ptrdiff_t>(good.size() - 100));
    EXPECT_EQ(codecs::jpeg_decode(half, {}).error(),
              "Format error decoding JPEG: Premature end of JPEG file");
}

TEST(JpegCodec, SizeIsCheckedAgainstTheLimitBeforeDecoding) {
    // 20000 x 20000 RGB needs 20000 * 20000 * 3 = 1,200,000,000 bytes. The header still reads;
    // only the decode is refused with the memory limit text.
    const auto huge = with_size(fixture_bytes("jpeg_baseline.jpg"), 20000, 20000);
    auto header = codecs::jpeg_header(huge);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 20000u);
    EXPECT_EQ(header->height, 20000u);
    auto img = codecs::jpeg_decode(huge, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), codecs::memory_limit_text());

    DecodeOptions tight;
    // 32 * 32 * 3 - 1 = 3071 bytes, one short of the 3072 the fixture's RGB pixels take.
    tight.max_bytes = kSW * kSH * 3 - 1;
    EXPECT_EQ(codecs::jpeg_decode(fixture_bytes("jpeg_baseline.jpg"), tight).error(),
              codecs::memory_limit_text());
}

TEST(JpegCodec, LibraryBuffersCountAgainstTheLimit) {
    // A baseline file streams through a few rows; a progressive one holds every coefficient, 128 bytes per
    // block: 24 blocks (4:2:0) for these 32 x 32 pixels, 3072 bytes, plus its 3072 bytes of pixels. Each
    // buffer must fit the limit on its own.
    DecodeOptions tight;
    tight.max_bytes = kSW * kSH * 3 - 1;
    EXPECT_EQ(codecs::jpeg_decode(fixture_bytes("jpeg_progressive.jpg"), tight).error(),
              codecs::memory_limit_text());
    // 3072 is the tightest limit that passes, since the coefficient and pixel buffers are each
    // exactly that size.
    tight.max_bytes = kSW * kSH * 3;
    EXPECT_TRUE(codecs::jpeg_decode(fixture_bytes("jpeg_progressive.jpg"), tight));
    // The 4:4:4 baseline file needs no coefficient buffer at all.
    EXPECT_TRUE(codecs::jpeg_decode(fixture_bytes("jpeg_baseline.jpg"), tight));
}

TEST(JpegCodec, ScanBombEndsInAnError) {
    // The last scan of a progressive file repeated 300 times: libjpeg would only warn about each repeat.
    const auto good = fixture_bytes("jpeg_progressive.jpg");
    // The final start-of-scan marker; from there to the end-of-image marker is one whole scan,
    // copied as a block each time.
    const std::size_t last_scan = find_marker(good, 0xda, true);
    // The copy stops before the two-byte end-of-image marker, which the next assert confirms is
    // there.
    const std::size_t eoi = good.size() - 2;
    ASSERT_EQ(good[eoi + 1], 0xd9);
    std::vector<std::uint8_t> bomb(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(eoi));
    for (int i = 0; i < 300; ++i)
        bomb.insert(bomb.end(), good.begin() + static_cast<std::ptrdiff_t>(last_scan),
                    good.begin() + static_cast<std::ptrdiff_t>(eoi));
    bomb.insert(bomb.end(), {0xff, 0xd9});
    auto img = codecs::jpeg_decode(bomb, {});
    ASSERT_FALSE(img);
    // 300 copies on top of the file's own scans pass 256, so the decoder ends with its own error.
    EXPECT_EQ(img.error(), "Format error decoding JPEG: more than 256 scans");

    // Thirty repeats stay under the cap and decode (with warnings that print nothing).
    std::vector<std::uint8_t> fine(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(eoi));
    for (int i = 0; i < 30; ++i)
        fine.insert(fine.end(), good.begin() + static_cast<std::ptrdiff_t>(last_scan),
                    good.begin() + static_cast<std::ptrdiff_t>(eoi));
    fine.insert(fine.end(), {0xff, 0xd9});
    // Stderr is captured to show that the library's warnings about the repeated scans print
    // nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(codecs::jpeg_decode(fine, {}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A JPEG must begin 0xff 0xd8 with 0xff as the third byte, opening the next marker; 0x00 there, or
// only two bytes, is refused.
TEST(JpegCodec, Signature) {
    const std::uint8_t jpeg[] = {0xff, 0xd8, 0xff, 0xe0};
    const std::uint8_t other[] = {0xff, 0xd8, 0x00, 0xe0};
    EXPECT_TRUE(codecs::jpeg_signature(jpeg));
    EXPECT_FALSE(codecs::jpeg_signature(other));
    EXPECT_FALSE(codecs::jpeg_signature(Bytes(jpeg, 2)));
}

}  // namespace
}  // namespace vellumo::test::png_jpeg_webp_qoi
