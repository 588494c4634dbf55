/*
 * Tests the OpenEXR codec. It checks the four-byte magic, decodes fixture files into float layouts
 * within half-float precision, and decodes a tiled file written through the OpenEXR library with
 * an offset data window. Damaged files must fail with the "Format error decoding OpenEXR" prefix,
 * and a few cases must fail before any large allocation. The tests then check the caller's memory
 * limit, bit-exact float round trips, conversion of integer layouts to float, and, when
 * ImageMagick is present, that it can read the encoded files.
 */
#include <gtest/gtest.h>

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo {
namespace {

using namespace codecs;
using namespace test;
using namespace test::gif_tiff_exr;

// ---------------------------------------------------------------- signature

TEST(ExrSignature, MagicNumberOnly) {
    struct Case {
        std::string head;
        bool match;
    };
    // Cases: the magic followed by version bytes, the magic alone, a wrong fourth byte, three
    // bytes only, and a Radiance header.
    const Case cases[] = {{std::string("\x76\x2f\x31\x01\x02\0\0\0", 8), true},
                          {std::string("\x76\x2f\x31\x01", 4), true},
                          {std::string("\x76\x2f\x31\x02", 4), false},
                          {std::string("\x76\x2f\x31", 3), false},
                          {"#?RADIANCE", false}};
    for (const auto& c : cases) {
        const Bytes b(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(exr_signature(b), c.match);
    }
}

// ---------------------------------------------------------------- decoding fixtures (written by ImageMagick)

struct DecodeCase {
    const char* file;
    Layout layout;
    std::function<double(int x, int y, int c)> expected;  // 8-bit scale
};

class ExrFixture : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ExrFixture, DecodesToFloatWithTheFileValues) {
    const DecodeCase& c = GetParam();
    const auto data = load(c.file);
    ASSERT_FALSE(data.empty());
    auto header = exr_header(bytes_of(data));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 7u);
    EXPECT_EQ(header->height, 5u);
    EXPECT_EQ(header->layout, c.layout);

    auto img = exr_decode(bytes_of(data), {});
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), 7u);
    ASSERT_EQ(img->height(), 5u);
    ASSERT_EQ(img->layout(), c.layout);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 7; ++x)
            for (unsigned ch = 0; ch < img->channels(); ++ch)
                // The files hold half floats: about three decimal digits.
                ASSERT_NEAR(sample(*img, x, y, ch), c.expected(int(x), int(y), int(ch)) / 255.0, 1e-3)
                    << c.file << " at " << x << "," << y << " channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExrFixture,
    ::testing::Values(DecodeCase{"rgb.exr", Layout::Rgb32F, [](int x, int y, int c) { return rgb(x, y)[c]; }},
                      DecodeCase{"rgba.exr", Layout::Rgba32F,
                                 [](int x, int y, int c) { return c < 3 ? rgb(x, y)[c] : alpha(x, y); }},
                      // Luminance only: comes back as equal R, G and B.
                      DecodeCase{"luminance.exr", Layout::Rgb32F,
                                 [](int x, int y, int) { return grey(x, y); }}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// A tiled file whose data window does not start at the origin, written by the library itself (no independent
// tool here writes tiles): partial edge tiles and the window offset must both land right.
TEST(ExrDecode, TiledFileWithOffsetDataWindow) {
    test::TempDir dir;
    const std::string path = dir / "tiled.exr";
    const Imath::Box2i window({-3, -2}, {6, 4});  // 10 x 7
    std::vector<Imf::Rgba> px(10 * 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            px[y * 10 + x] = Imf::Rgba(x * 0.125f, y * 0.25f, 0.5f, (x + y) % 2 ? 1.0f : 0.5f);
    {
        Imf::Header h(Imath::Box2i({0, 0}, {3, 3}), window);
        // With 4 × 4 tiles, 10 columns need 3 tiles (the last 2 wide) and 7 rows need 2 tiles (the
        // last 3 tall).
        Imf::TiledRgbaOutputFile out(path.c_str(), h, Imf::WRITE_RGBA, 4, 4, Imf::ONE_LEVEL);
        // The base pointer is shifted so that pixel (x, y) lands at base + x + 10·y. For (−3, −2)
        // that gives px[0].
        out.setFrameBuffer(px.data() + 3 + 2 * 10, 1, 10);
        out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    }
    // The writer's scope has closed by now, so the file on disk is complete.
    const auto data = test::read_bytes(path);
    auto img = exr_decode(bytes_of(data), {});
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), 10u);
    ASSERT_EQ(img->height(), 7u);
    ASSERT_EQ(img->layout(), Layout::Rgba32F);
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            const Imf::Rgba& p = px[y * 10 + x];
            const float want[] = {p.r, p.g, p.b, p.a};
            for (unsigned c = 0; c < 4; ++c)
                ASSERT_EQ(sample(*img, x, y, c), want[c]) << x << "," << y << "," << c;
        }
}

// ---------------------------------------------------------------- hostile input

void expect_format_error(const Result<Image>& r, const std::string& what) {
    ASSERT_FALSE(r) << what;
    // `rfind(prefix, 0) == 0` tests whether the message starts with the prefix.
    EXPECT_EQ(r.error().rfind("Format error decoding OpenEXR: ", 0), 0u) << what << ": " << r.error();
}

// Returns the byte offset of the first occurrence of `s`, or npos.
std::size_t find(const std::vector<std::uint8_t>& d, std::string_view s) {
    const auto it = std::search(d.begin(), d.end(), s.begin(), s.end());
    return it == d.end() ? std::string::npos : std::size_t(it - d.begin());
}

void put_i32(std::vector<std::uint8_t>& d, std::size_t at, std::int32_t v) {
    for (int k = 0; k < 4; ++k) d[at + k] = std::uint8_t(std::uint32_t(v) >> (8 * k));
}

TEST(ExrHostile, EveryTruncationFails) {
    for (const char* file : {"rgb.exr", "rgba.exr", "luminance.exr"}) {
        const auto data = load(file);
        for (std::size_t n = 0; n < data.size(); ++n) {
            std::vector<std::uint8_t> cut(data.begin(), data.begin() + std::ptrdiff_t(n));
            expect_format_error(exr_decode(bytes_of(cut), {}),
                                std::string(file) + " cut at " + std::to_string(n));
        }
    }
}

TEST(ExrHostile, LyingHeadersFailBeforeAnythingLarge) {
    const auto base = load("rgba.exr");
    // The attribute name and type are each NUL-terminated, 17 bytes together, and the 4-byte size
    // field follows them.
    const std::size_t window = find(base, std::string_view("dataWindow\0box2i\0", 17));
    const std::size_t channels = find(base, std::string_view("channels\0chlist\0", 16));
    ASSERT_NE(window, std::string::npos);
    ASSERT_NE(channels, std::string::npos);
    const std::size_t line_order = find(base, std::string_view("lineOrder\0lineOrder\0", 20));
    ASSERT_NE(line_order, std::string::npos);
    const std::size_t box = window + 17 + 4;  // after the size field: xmin, ymin, xmax, ymax

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    const Case cases[] = {
        // 2^30 rows of one pixel would need a 8 GiB line table; the file has room for a few entries.
        {"tall data window", [&](auto& d) { put_i32(d, box + 12, 1 << 30); }},
        {"wide data window", [&](auto& d) { put_i32(d, box + 8, 1 << 30); }},
        {"inverted data window", [&](auto& d) { put_i32(d, box, 100); }},
        {"attribute larger than the file", [&](auto& d) { put_i32(d, channels + 16, 0x7fffffff); }},
        {"negative attribute size", [&](auto& d) { put_i32(d, channels + 16, -5); }},
        // The library reads one byte of a line order whatever the size says, then takes the following bytes
        // for
        // the next attribute: the walk must not get out of step with it.
        {"typed attribute with the wrong size", [&](auto& d) { put_i32(d, line_order + 20, 141); }},
        {"channel list longer than its size", [&](auto& d) { put_i32(d, channels + 16, 40); }},
        {"unknown version", [](auto& d) { d[4] = 3; }},
        {"unknown flag", [](auto& d) { d[6] |= 0x40; }},
        {"bad magic", [](auto& d) { d[0] = 0; }},
    };
    for (const auto& c : cases) {
        auto d = base;
        c.damage(d);
        expect_format_error(exr_decode(bytes_of(d), {}), c.name);
        // Header reading must reject every damaged file too, not only full decoding.
        EXPECT_FALSE(exr_header(bytes_of(d))) << c.name;
    }
}

TEST(ExrHostile, PreviewSizeMustMatchItsAttribute) {
    const auto base = load("rgb.exr");
    // The size field is 8 bytes for the width and height plus 4 bytes per stored pixel. A 2 × 1
    // preview with 2 pixels stored gives 16.
    auto with_preview = [&](std::uint32_t w, std::uint32_t h, std::uint32_t stored) {
        std::vector<std::uint8_t> attr;
        const std::string_view head("preview\0preview\0", 16);
        attr.insert(attr.end(), head.begin(), head.end());
        for (std::uint32_t v : {8 + stored * 4, w, h})
            for (int k = 0; k < 4; ++k) attr.push_back(std::uint8_t(v >> (8 * k)));
        attr.resize(attr.size() + stored * 4, 0x7f);
        auto d = base;
        // Offset 8 is just past the magic and version, so the preview becomes the first attribute.
        d.insert(d.begin() + 8, attr.begin(), attr.end());  // attributes may come in any order
        return d;
    };
    // An honest 2 x 1 preview is fine; one claiming 65535 x 65535 pixels with two stored is refused before
    // the library allocates 16 GiB for it.
    const auto honest = with_preview(2, 1, 2);
    auto ok = exr_header(bytes_of(honest));
    EXPECT_TRUE(ok) << ok.error();
    // 65535² pixels × 4 bytes is about 16 GiB, but only 8 bytes are stored.
    const auto lying = with_preview(65535, 65535, 2);
    auto bad = exr_header(bytes_of(lying));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Format error decoding OpenEXR: Invalid preview image");
}

TEST(ExrHostile, MemoryLimitIsTheCallers) {
    const auto data = load("rgb.exr");  // 7 x 5 x 3 floats = 420 bytes
    // 419 bytes fails and 420 bytes passes, so a limit equal to the image size is allowed.
    auto under = exr_decode(bytes_of(data), DecodeOptions{419});
    ASSERT_FALSE(under);
    EXPECT_EQ(under.error(), memory_limit_text());
    EXPECT_TRUE(exr_decode(bytes_of(data), DecodeOptions{420}));
}

// ---------------------------------------------------------------- encoding

TEST(ExrEncode, FloatLayoutsRoundTripBitExactly) {
    for (Layout l : {Layout::Rgb32F, Layout::Rgba32F}) {
        Image src = test::pattern(13, 9, l);
        // Values HALF could not keep: above its range, below its precision, negative.
        float* s = src.samples<float>();
        // Half's largest finite value is 65504, and its step near 1 is 1/1024, so only 32-bit
        // storage returns these values bit-exactly.
        s[0] = 1.0e6f, s[1] = 1.0f + 1.0f / 4096, s[2] = -3.25f, s[4] = std::numeric_limits<float>::min();
        auto exr = exr_encode(src);
        ASSERT_TRUE(exr) << exr.error();
        EXPECT_TRUE(exr_signature(bytes_of(*exr)));
        auto header = exr_header(bytes_of(*exr));
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->layout, l);
        auto back = exr_decode(bytes_of(*exr), {});
        ASSERT_TRUE(back) << back.error();
        ASSERT_EQ(back->layout(), l);
        EXPECT_EQ(std::memcmp(back->data(), src.data(), src.byte_size()), 0) << layout_name(l);
    }
}

TEST(ExrEncode, IntegerLayoutsAreConvertedToFloat) {
    struct Case {
        Layout in, out;
    };
    for (const Case c : {Case{Layout::L8, Layout::Rgb32F}, Case{Layout::La8, Layout::Rgba32F},
                         Case{Layout::Rgb16, Layout::Rgb32F}, Case{Layout::Rgba8, Layout::Rgba32F}}) {
        const Image src = test::pattern(6, 4, c.in);
        auto exr = exr_encode(src);
        ASSERT_TRUE(exr) << exr.error();
        auto back = exr_decode(bytes_of(*exr), {});
        ASSERT_TRUE(back) << back.error();
        // The reference is the library's own `convert`, so the encoder's conversion must match it
        // byte for byte.
        auto want = convert(src, c.out);
        ASSERT_EQ(back->layout(), c.out);
        EXPECT_EQ(std::memcmp(back->data(), want->data(), want->byte_size()), 0) << layout_name(c.in);
    }
}

TEST(ExrEncode, ImageMagickReadsOurFiles) {
    if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
    test::TempDir dir;
    for (Layout l : {Layout::Rgb32F, Layout::Rgba32F, Layout::Rgb8}) {
        const Image src = test::pattern(9, 5, l);
        auto exr = exr_encode(src);
        ASSERT_TRUE(exr);
        const std::string path = dir / (std::string(layout_name(l)) + ".exr");
        test::write_bytes(path, *exr);
        auto theirs = magick_rgba16(path, "-set colorspace sRGB");
        ASSERT_TRUE(theirs) << layout_name(l);
        auto want = convert(src, Layout::Rgba16);
        // 9 × 5 pixels × 4 channels gives 180 samples.
        ASSERT_EQ(theirs->size(), std::size_t{9} * 5 * 4);
        // ImageMagick reads through half floats: within their precision on the 16-bit scale.
        for (std::size_t i = 0; i < theirs->size(); ++i)
            ASSERT_NEAR((*theirs)[i], want->samples<std::uint16_t>()[i], 40)
                << layout_name(l) << " sample " << i;
    }
}

TEST(ExrEncode, EmptyImageFails) {
    // A 4 × 0 image can be created, but the encoder refuses it.
    Image empty = *Image::create(4, 0, Layout::Rgb32F);
    EXPECT_FALSE(exr_encode(empty));
}

}  // namespace
}  // namespace vellumo
