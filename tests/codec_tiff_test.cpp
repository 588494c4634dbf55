/*
 * Tests the TIFF codec: the four-byte signature check, decoding of the gif_tiff_exr fixtures
 * against the make.py formulas, hostile input and encoding. Fixture rows flow from the
 * instantiation through TiffFixture, each giving a size, layout, formula, tolerance and optional
 * pixel filter. Hostile tests start from a fixture that decodes and break it, by truncation or by
 * patch_tag rewriting one directory entry, and expect_format_error checks the result. Encoded
 * files are read back by this codec, by Pillow for 8-bit layouts and by ImageMagick for 16-bit and
 * float ones, each outside reader skipping when absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo {
namespace {

using namespace codecs;
using namespace test;
using namespace test::gif_tiff_exr;

// ---------------------------------------------------------------- signature

TEST(TiffSignature, ClassicAndBigTiffInBothByteOrders) {
    struct Case {
        std::string head;
        bool match;
    };
    // Accepted are "II" with 42 stored little-endian and "MM" with 42 big-endian ("*" is 0x2a),
    // and the same with 43 ("+") for BigTIFF. Refused are the number in the other byte order, a
    // mixed "IM" mark and input shorter than four bytes.
    const Case cases[] = {{std::string("II*\0", 4), true},  {std::string("MM\0*", 4), true},
                          {std::string("II+\0", 4), true},  {std::string("MM\0+", 4), true},
                          {std::string("II\0*", 4), false}, {std::string("MM*\0", 4), false},
                          {std::string("IM*\0", 4), false}, {"II*", false}};
    for (const auto& c : cases) {
        const Bytes b(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(tiff_signature(b), c.match) << c.head;
    }
}

// ---------------------------------------------------------------- decoding fixtures

struct DecodeCase {
    const char* file;
    std::uint32_t width, height;
    Layout layout;
    // The formula returns a double so one function type covers 8-bit, 16-bit and float samples;
    // tolerance is an absolute difference in sample units, 0 unless a case gives one.
    std::function<double(int x, int y, int c)> expected;
    double tolerance = 0;
    std::function<bool(int x, int y)> checked = nullptr;  // pixels compared (all when empty)
};

class TiffFixture : public ::testing::TestWithParam<DecodeCase> {};

// Header and full decode must agree on size and layout before any pixel is looked at. ASSERT_NEAR
// stops at the first sample that is off, so a wrong fixture gives one message rather than one per
// pixel.
TEST_P(TiffFixture, DecodesWithExactSizeLayoutAndPixels) {
    const DecodeCase& c = GetParam();
    const auto data = load(c.file);
    ASSERT_FALSE(data.empty()) << c.file;

    auto header = tiff_header(bytes_of(data));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->layout, c.layout) << layout_name(header->layout);

    auto img = tiff_decode(bytes_of(data), {});
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), c.width);
    ASSERT_EQ(img->height(), c.height);
    ASSERT_EQ(img->layout(), c.layout) << layout_name(img->layout());
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x) {
            if (c.checked && !c.checked(int(x), int(y))) continue;
            for (unsigned ch = 0; ch < img->channels(); ++ch)
                ASSERT_NEAR(sample(*img, x, y, ch), c.expected(int(x), int(y), int(ch)), c.tolerance)
                    << c.file << " at " << x << "," << y << " channel " << ch;
        }
}

double rgb8(int x, int y, int c) {
    return rgb(x, y)[c];
}
double rgba8(int x, int y, int c) {
    return c < 3 ? rgb(x, y)[c] : alpha(x, y);
}
// The 16 by 16 JPEG and CMYK fixtures are two flat halves split at x = 8; flat areas survive lossy
// coding within the tolerance of 6 the JPEG cases get.
double blocks(int x, int, int c) {
    constexpr int left[] = {200, 40, 40}, right[] = {30, 90, 220};
    return x < 8 ? left[c] : right[c];
}
// Keeps columns 0 to 5 and 10 to 15, leaving out the two columns on each side of the edge at x =
// 8.
bool away_from_edge(int x, int) {
    return x < 6 || x > 9;
}  // JPEG rings at the colour edge

// grey8_miniswhite has the same expected pixels as grey8, so the decoder must turn a white-is-zero
// file into ordinary grey. Both bilevel files, whatever their compression, must come out as L8
// with 255 where (x + y) % 3 is 0 and 0 elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffFixture,
    ::testing::Values(
        DecodeCase{"grey8.tif", 7, 5, Layout::L8, [](int x, int y, int) { return grey(x, y); }},
        DecodeCase{"grey8_miniswhite.tif", 7, 5, Layout::L8, [](int x, int y, int) { return grey(x, y); }},
        DecodeCase{"grey16.tif", 7, 5, Layout::L16, [](int x, int y, int) { return rgb16(x, y)[0]; }},
        DecodeCase{"la8.tif", 7, 5, Layout::La8,
                   [](int x, int y, int c) { return c == 0 ? grey(x, y) : alpha(x, y); }},
        DecodeCase{"bilevel.tif", 7, 5, Layout::L8,
                   [](int x, int y, int) { return (x + y) % 3 == 0 ? 255 : 0; }},
        DecodeCase{"bilevel_g4.tif", 7, 5, Layout::L8,
                   [](int x, int y, int) { return (x + y) % 3 == 0 ? 255 : 0; }},
        DecodeCase{"rgb8_lzw.tif", 7, 5, Layout::Rgb8, rgb8},
        DecodeCase{"rgb8_none.tif", 7, 5, Layout::Rgb8, rgb8},
        DecodeCase{"rgb8_packbits.tif", 7, 5, Layout::Rgb8, rgb8},
        DecodeCase{"rgb8_planar.tif", 7, 5, Layout::Rgb8, rgb8},
        DecodeCase{"rgb8_tiled.tif", 20, 18, Layout::Rgb8, rgb8},
        DecodeCase{"rgb8_tiled_planar.tif", 20, 18, Layout::Rgb8, rgb8},
        DecodeCase{"rgba8_deflate.tif", 7, 5, Layout::Rgba8, rgba8},
        // Stored premultiplied; the division loses a little where alpha is 128.
        DecodeCase{"rgba8_associated.tif", 7, 5, Layout::Rgba8,
                   [](int x, int y, int c) { return c < 3 ? rgb(x, y)[c] : alpha_hi(x, y); }, 1.0},
        DecodeCase{"rgb16_zip.tif", 7, 5, Layout::Rgb16, [](int x, int y, int c) { return rgb16(x, y)[c]; }},
        DecodeCase{"rgb32f.tif", 7, 5, Layout::Rgb32F,
                   [](int x, int y, int c) { return rgb(x, y)[c] / 255.0; }, 1e-6},
        DecodeCase{"palette.tif", 7, 5, Layout::Rgb8,
                   [](int x, int y, int c) { return kPalette[pal_index(x, y)][c]; }},
        DecodeCase{"rgb_jpeg.tif", 16, 16, Layout::Rgb8, blocks, 6, away_from_edge},
        // YCbCr and CMYK go through libtiff's RGBA reader.
        DecodeCase{"ycbcr_jpeg.tif", 16, 16, Layout::Rgb8, blocks, 6, away_from_edge},
        DecodeCase{"cmyk.tif", 16, 16, Layout::Rgb8, blocks, 1}),
    [](const auto& info) {
        // Names each instance after the file up to its first dot, with any other non-alphanumeric
        // character turned into an underscore, so "rgb8_tiled_planar.tif" becomes
        // "rgb8_tiled_planar", a name GoogleTest accepts.
        std::string n = info.param.file;
        n = n.substr(0, n.find('.'));
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---------------------------------------------------------------- hostile input

void expect_format_error(const Result<Image>& r, const std::string& what) {
    // ASSERT_FALSE returns from this helper only, so the calling loop goes on to its next case;
    // rfind at position 0 is a prefix test.
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().rfind("Format error decoding TIFF: ", 0), 0u) << what << ": " << r.error();
}

// Classic little-endian TIFF: rewrites the value of a SHORT or LONG entry of the first directory in place.
bool patch_tag(std::vector<std::uint8_t>& d, std::uint16_t tag, std::uint32_t value) {
    auto u16 = [&](std::size_t o) { return std::uint16_t(d[o] | d[o + 1] << 8); };
    auto u32 = [&](std::size_t o) { return std::uint32_t(u16(o) | std::uint32_t(u16(o + 2)) << 16); };
    // Only classic little-endian files are handled: bytes 4 to 7 hold the offset of the first
    // directory, which starts with a 16-bit entry count followed by 12-byte entries of tag, type,
    // count and a 4-byte value field. Returns false for big-endian files, files under 8 bytes and
    // an absent tag.
    if (d.size() < 8 || d[0] != 'I') return false;
    const std::size_t ifd = u32(4);
    const std::size_t n = u16(ifd);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (u16(e) != tag) continue;
        // Type 3 is SHORT, whose value sits in the first two bytes of the field; any other type
        // gets all four bytes, low byte first.
        if (u16(e + 2) == 3)
            d[e + 8] = std::uint8_t(value), d[e + 9] = std::uint8_t(value >> 8);
        else
            for (int k = 0; k < 4; ++k) d[e + 8 + k] = std::uint8_t(value >> (8 * k));
        return true;
    }
    return false;
}

// Cut lengths grow by 1 + n / 16, so every length up to 16 is tried and later ones are about 6
// percent apart: from 32 the next is 35. A cut that still decodes is allowed only past half the
// file and only when its pixel bytes equal those of the full decode.
TEST(TiffHostile, TruncatedFilesFailOrLoseNothing) {
    for (const char* file :
         {"rgb8_lzw.tif", "rgb8_tiled.tif", "rgb16_zip.tif", "palette.tif", "ycbcr_jpeg.tif"}) {
        const auto data = load(file);
        auto full = tiff_decode(bytes_of(data), {});
        ASSERT_TRUE(full) << full.error();
        for (std::size_t n = 0; n < data.size(); n += 1 + n / 16) {
            std::vector<std::uint8_t> cut(data.begin(), data.begin() + std::ptrdiff_t(n));
            auto r = tiff_decode(bytes_of(cut), {});
            const std::string what = std::string(file) + " cut at " + std::to_string(n);
            // Writers leave a few tag values after the pixels; a cut there may still decode, but never
            // differently.
            if (r) {
                ASSERT_GT(n, data.size() / 2) << what;
                ASSERT_TRUE(std::equal(r->bytes().begin(), r->bytes().end(), full->bytes().begin(),
                                       full->bytes().end()))
                    << what;
            } else {
                expect_format_error(r, what);
            }
        }
    }
}

// Each case starts from a fixture that decodes, rewrites one entry and must end in a TIFF format
// error. The numbers are TIFF tags: 256 image width, 257 image length, 258 bits per sample, 259
// compression, 262 photometric interpretation, 273 strip offsets, 277 samples per pixel and 279
// strip byte counts.
TEST(TiffHostile, LyingDirectoryEntriesFail) {
    struct Case {
        const char* file;
        std::uint16_t tag;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"rgb8_none.tif", 256, 4000},        // wider than the strip holds
        {"rgb8_none.tif", 257, 4000},        // taller than the strips
        {"rgb8_none.tif", 273, 0x7fffff00},  // strip offset far past the end
        {"rgb8_lzw.tif", 279, 3},            // compressed strip cut short
        {"rgb8_lzw.tif", 273, 9},            // strip offset into the header: garbage for LZW
        {"rgb8_none.tif", 258, 13},          // 13 bits per sample
        {"rgb8_none.tif", 277, 0},           // no samples
        {"rgb8_none.tif", 259, 60000},       // unknown compression
        {"palette.tif", 262, 7},             // unknown photometric
    };
    for (const auto& c : cases) {
        auto d = load(c.file);
        // The patch must have found its tag, otherwise the case would be testing the untouched
        // file.
        ASSERT_TRUE(patch_tag(d, c.tag, c.value)) << c.file << " tag " << c.tag;
        const std::string what = std::string(c.file) + " tag " + std::to_string(c.tag);
        auto r = tiff_decode(bytes_of(d), {});
        expect_format_error(r, what);
    }
}

TEST(TiffHostile, SizeIsCheckedAgainstTheLimitBeforeAllocating) {
    auto d = load("rgb8_none.tif");
    ASSERT_TRUE(patch_tag(d, 256, 60000));  // 60000 x 60000 RGB: 10.8 GB
    ASSERT_TRUE(patch_tag(d, 257, 60000));
    ASSERT_TRUE(patch_tag(d, 278, 65535));  // one strip, so the directory stays consistent
    // tiff_header takes no options and still reports the patched size, so the bound is applied
    // only by the decode, which refuses with the memory-limit text.
    auto header = tiff_header(bytes_of(d));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 60000u);
    EXPECT_EQ(header->height, 60000u);
    auto r = tiff_decode(bytes_of(d), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), memory_limit_text());

    const auto small = load("rgb8_lzw.tif");  // 7 x 5 x 3 = 105 bytes
    // A limit one byte short of the pixel bytes fails and one equal to them succeeds, so an image
    // exactly at the limit is allowed.
    auto under = tiff_decode(bytes_of(small), DecodeOptions{104});
    ASSERT_FALSE(under);
    EXPECT_TRUE(tiff_decode(bytes_of(small), DecodeOptions{105}));
}

TEST(TiffHostile, GarbageAndEmptyInputFail) {
    // Empty input, a bare signature, a signature pointing to a directory at offset 8 where the
    // data ends, a big-endian file pointing to offset 0xffffffff, and plain text: the decode and
    // the header read must each refuse all five.
    const std::string cases[] = {"", std::string("II*\0", 4), std::string("II*\0\x08\0\0\0", 8),
                                 std::string("MM\0*\xff\xff\xff\xff", 8), "not a tiff at all"};
    for (const auto& s : cases) {
        std::vector<std::uint8_t> d(s.begin(), s.end());
        expect_format_error(tiff_decode(bytes_of(d), {}),
                            "garbage of " + std::to_string(s.size()) + " bytes");
        EXPECT_FALSE(tiff_header(bytes_of(d)));
    }
}

// ---------------------------------------------------------------- encoding

TEST(TiffEncode, EveryLayoutRoundTripsExactly) {
    // All ten layouts, float ones included, must come back byte for byte at 37 by 23, and the
    // header must report the source layout, so the encoder loses nothing.
    for (Layout l : {Layout::L8, Layout::La8, Layout::Rgb8, Layout::Rgba8, Layout::L16, Layout::La16,
                     Layout::Rgb16, Layout::Rgba16, Layout::Rgb32F, Layout::Rgba32F}) {
        const Image src = test::pattern(37, 23, l);
        auto tif = tiff_encode(src);
        ASSERT_TRUE(tif) << layout_name(l) << ": " << tif.error();
        EXPECT_TRUE(tiff_signature(bytes_of(*tif)));
        auto header = tiff_header(bytes_of(*tif));
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->layout, l);
        auto back = tiff_decode(bytes_of(*tif), {});
        ASSERT_TRUE(back) << layout_name(l) << ": " << back.error();
        ASSERT_EQ(back->layout(), l);
        ASSERT_EQ(back->width(), 37u);
        ASSERT_EQ(back->height(), 23u);
        EXPECT_TRUE(std::equal(src.bytes().begin(), src.bytes().end(), back->bytes().begin()))
            << layout_name(l);
    }
}

// Pillow's reading of each 8-bit file must equal the source converted to Rgba8. The files stay in
// dir after the loop, and the last step asks Pillow for tags 259 (compression) and 317 (predictor)
// of the Rgb8 file: 8 is Deflate and 2 is horizontal differencing. That path is built from
// layout_name, so it relies on Rgb8 being named "Rgb8".
TEST(TiffEncode, PillowReadsEightBitLayoutsAndSeesDeflateWithPredictor) {
    const auto python = pillow_python();
    if (!python) GTEST_SKIP() << "Pillow is not installed";
    test::TempDir dir;
    for (Layout l : {Layout::L8, Layout::La8, Layout::Rgb8, Layout::Rgba8}) {
        const Image src = test::pattern(11, 6, l);
        auto tif = tiff_encode(src);
        ASSERT_TRUE(tif);
        const std::string path = dir / (std::string(layout_name(l)) + ".tif");
        test::write_bytes(path, *tif);
        auto theirs = pillow_read(path);
        ASSERT_TRUE(theirs) << layout_name(l);
        auto rgba = convert(src, Layout::Rgba8);
        ASSERT_TRUE(rgba);
        ASSERT_EQ(theirs->rgba.size(), rgba->byte_size());
        EXPECT_TRUE(std::equal(theirs->rgba.begin(), theirs->rgba.end(), rgba->bytes().begin()))
            << layout_name(l);
    }
    const auto tags = run(*python +
                          " -c \"import sys; from PIL import Image; t = Image.open(sys.argv[1]).tag_v2; "
                          "print(t[259], t[317])\" '" +
                          (dir / "Rgb8.tif") + "'");
    EXPECT_EQ(tags.out, "8 2\n");
}

// ImageMagick's 16-bit RGBA dump must match the source converted to Rgba16: 9 × 4 pixels of 4
// samples gives the 144 samples checked, with float layouts allowed one quantum of difference.
TEST(TiffEncode, ImageMagickReadsSixteenBitAndFloatLayouts) {
    if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
    test::TempDir dir;
    for (Layout l :
         {Layout::L16, Layout::La16, Layout::Rgb16, Layout::Rgba16, Layout::Rgb32F, Layout::Rgba32F}) {
        const Image src = test::pattern(9, 4, l);
        auto tif = tiff_encode(src);
        ASSERT_TRUE(tif);
        const std::string path = dir / (std::string(layout_name(l)) + ".tif");
        test::write_bytes(path, *tif);
        auto theirs = magick_rgba16(path);
        ASSERT_TRUE(theirs) << layout_name(l);
        auto want = convert(src, Layout::Rgba16);
        ASSERT_TRUE(want);
        ASSERT_EQ(theirs->size(), std::size_t{9} * 4 * 4) << layout_name(l);
        const double tolerance =
            sample_type(l) == SampleType::F32 ? 1 : 0;  // float goes through 16-bit quanta
        for (std::size_t i = 0; i < theirs->size(); ++i)
            ASSERT_NEAR((*theirs)[i], want->samples<std::uint16_t>()[i], tolerance)
                << layout_name(l) << " sample " << i;
    }
}

// The encoder must refuse an image with zero width.
TEST(TiffEncode, EmptyImageFails) {
    Image empty = *Image::create(0, 3, Layout::Rgb8);
    EXPECT_FALSE(tiff_encode(empty));
}

}  // namespace
}  // namespace vellumo
