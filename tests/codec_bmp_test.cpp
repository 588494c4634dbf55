/*
 * Tests the BMP codec in four ways. Fixture files are decoded and compared to their stored RGBA
 * dumps, and the header reader must agree with the decoder. Damaged copies of the fixtures,
 * hand-built RLE streams and every truncation must each fail with a "Format error decoding BMP"
 * message, apart from the memory-limit case. The memory limit is checked before allocation. The
 * encoder writes each layout, reads the result back with the project's own decoder, and, when
 * Pillow is present, with Pillow too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"

namespace vellumo {
namespace {

using codecs::Bytes;
using test::fixture;
using test::read_bytes;

// A case names a fixture base name and the width, height and layout that both the header and the
// decoder must report.
struct BmpCase {
    const char* name;
    std::uint32_t width, height;
    Layout layout;
};

// Files from tests/fixtures/bmp/make.py: ImageMagick, Pillow, and hand-made variants no tool writes.
const BmpCase kCases[] = {
    {"rgb24_info", 7, 5, Layout::Rgb8},
    {"rgb24_core", 7, 5, Layout::Rgb8},
    {"rgb24_v5", 7, 5, Layout::Rgb8},
    {"topdown24", 7, 5, Layout::Rgb8},
    {"argb32_v5", 7, 5, Layout::Rgba8},
    {"xrgb32_pillow", 7, 5, Layout::Rgb8},
    {"rgb565", 7, 5, Layout::Rgb8},
    {"rgb555_bitfields", 7, 5, Layout::Rgb8},
    {"rgb555_plain", 7, 5, Layout::Rgb8},
    {"argb4444", 7, 5, Layout::Rgba8},
    {"argb1555", 7, 5, Layout::Rgba8},
    {"bitfields_10_10_10_2", 5, 3, Layout::Rgba8},
    {"pal1", 9, 3, Layout::Rgb8},
    {"pal4", 7, 5, Layout::Rgb8},
    {"pal4_core", 7, 5, Layout::Rgb8},
    {"pal8", 13, 6, Layout::Rgb8},
    {"pal8_short_palette", 5, 2, Layout::Rgb8},
    {"rle8", 13, 6, Layout::Rgba8},
    {"rle8_delta", 6, 4, Layout::Rgba8},
    {"rle4", 7, 3, Layout::Rgba8},
};

class BmpFixture : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpFixture, DecodesToTheExpectedPixelsAndHeaderAgrees) {
    const BmpCase& c = GetParam();
    const auto data = read_bytes(fixture(std::string("bmp/") + c.name + ".bmp"));
    const auto expected = read_bytes(fixture(std::string("bmp/") + c.name + ".rgba"));
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(codecs::bmp_signature(data));

    auto header = codecs::bmp_header(data);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->layout, c.layout);

    auto img = codecs::bmp_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.width);
    EXPECT_EQ(img->height(), c.height);
    EXPECT_EQ(img->layout(), c.layout);
    // Converting to RGBA lets Rgb8 and Rgba8 results be compared against the same `.rgba` dump
    // format.
    const auto got = test::rgba_of(*img);
    ASSERT_EQ(got.size(), expected.size());
    // A result of -1 means that no byte differs.
    EXPECT_EQ(test::first_diff(got, expected), -1);
}

// The fixture name becomes the test name, so names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, BmpFixture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Spot checks that do not rest on the fixture script's own expectations.
TEST(BmpDecode, RleSkippedPixelsAreTransparentAndIndicesBeyondThePaletteAreBlack) {
    auto rle = codecs::bmp_decode(read_bytes(fixture("bmp/rle8_delta.bmp")), {});
    ASSERT_TRUE(rle) << rle.error();
    const std::uint8_t* top = rle->row(0);
    // RLE images decode as Rgba8, so pixels the stream never writes can carry alpha 0.
    EXPECT_EQ(top[3], 0);  // the end-of-bitmap marker came before the top row
    const std::uint8_t* bottom = rle->row(3);
    // Row 3 is the bottom row of this 4-row bottom-up image, so it is coded first. Its first pixel
    // must be opaque red.
    EXPECT_EQ(std::vector<std::uint8_t>(bottom, bottom + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));

    auto pal = codecs::bmp_decode(read_bytes(fixture("bmp/pal8_short_palette.bmp")), {});
    ASSERT_TRUE(pal) << pal.error();
    // Rgb8 has 3 bytes per pixel, so offset 9 is pixel 3. The six bytes checked are pixels 3 and
    // 4, both out of range for a three-entry palette.
    const std::uint8_t* p = pal->row(0) + 3 * 3;  // index 3 in a palette of three
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 6), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
}

// ---- hostile input ----

std::vector<std::uint8_t> le32(std::uint32_t v) {
    // Produces little-endian bytes, for example 0x12345678 becomes 78 56 34 12.
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// No bounds check is made, so `at + 4` must lie within `d`.
void set32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    const auto b = le32(v);
    std::memcpy(d.data() + at, b.data(), 4);
}

void set16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) {
    d[at] = static_cast<std::uint8_t>(v);
    d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A minimal RLE8 file (INFO header, 2-entry palette) around the given stream.
std::vector<std::uint8_t> rle8_file(std::int32_t w, std::int32_t h, const std::vector<std::uint8_t>& stream) {
    // The pixel offset is 62: a 14-byte file header, a 40-byte INFO header and two 4-byte palette
    // entries.
    std::vector<std::uint8_t> d = {'B', 'M'};
    const std::uint32_t off = 14 + 40 + 8;
    // File header fields in order: the total file size, the reserved word (zero) and the
    // pixel-data offset.
    for (auto v : {off + static_cast<std::uint32_t>(stream.size()), 0u, off}) {
        auto b = le32(v);
        d.insert(d.end(), b.begin(), b.end());
    }
    // A positive height means bottom-up rows. RLE requires this, as the top-down mutation shows.
    for (auto v : {40u, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}) {
        auto b = le32(v);
        d.insert(d.end(), b.begin(), b.end());
    }
    // Two 16-bit fields: 1 plane and 8 bits per pixel.
    d.insert(d.end(), {1, 0, 8, 0});
    // Compression 1 (RLE8), the stream length as image size, two zero resolutions, 2 colours used
    // and 0 important.
    for (auto v : {1u, static_cast<std::uint32_t>(stream.size()), 0u, 0u, 2u, 0u}) {
        auto b = le32(v);
        d.insert(d.end(), b.begin(), b.end());
    }
    // Palette entries in BGRx order: index 0 is black and index 1 is white.
    d.insert(d.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    d.insert(d.end(), stream.begin(), stream.end());
    return d;
}

// Each mutation damages a fresh copy of one fixture and names a substring that the error text must
// contain.
struct Mutation {
    const char* what;
    const char* file;
    void (*apply)(std::vector<std::uint8_t>&);
    const char* message;  // part of the error text
};

// Offsets in an INFO-header file: 10 pixel offset, 18 width, 22 height, 28 bpp, 30 compression, 46 colours
// used.
const Mutation kMutations[] = {
    {"zero width", "rgb24_info", [](auto& d) { set32(d, 18, 0); }, "invalid width"},
    {"negative width", "rgb24_info", [](auto& d) { set32(d, 18, 0xfffffff0u); }, "invalid width"},
    {"zero height", "rgb24_info", [](auto& d) { set32(d, 22, 0); }, "invalid height"},
    {"most negative height", "rgb24_info", [](auto& d) { set32(d, 22, 0x80000000u); }, "invalid height"},
    {"enormous size, little data", "rgb24_info",
     [](auto& d) {
         // A 2^31−1 by 2^31−1 image against a few bytes of data must be reported as truncated.
         set32(d, 18, 0x7fffffff);
         set32(d, 22, 0x7fffffff);
     },
     "truncated"},
    {"rows beyond the data", "rgb24_info", [](auto& d) { set32(d, 22, 6); }, "truncated"},
    {"pixel offset past the end", "rgb24_info", [](auto& d) { set32(d, 10, 100000); }, "beyond the end"},
    {"pixel offset inside the header", "rgb24_info", [](auto& d) { set32(d, 10, 20); }, "inside the header"},
    {"bit depth 7", "rgb24_info", [](auto& d) { set16(d, 28, 7); }, "bit depth"},
    {"unknown compression", "rgb24_info", [](auto& d) { set32(d, 30, 9); }, "compression"},
    {"JPEG compression", "rgb24_info", [](auto& d) { set32(d, 30, 4); }, "JPEG"},
    {"bit fields on 24 bits", "rgb24_info", [](auto& d) { set32(d, 30, 3); }, "bit fields"},
    {"header size 41", "rgb24_info", [](auto& d) { set32(d, 14, 41); }, "header size"},
    {"header size past the end", "rgb24_info",
     [](auto& d) {
         // A declared 124-byte header cannot fit in a file cut to 100 bytes.
         set32(d, 14, 124);
         d.resize(100);
     },
     "truncated"},
    {"RLE8 on 4 bits", "rle4", [](auto& d) { set32(d, 30, 1); }, "RLE8"},
    {"top-down RLE", "rle4", [](auto& d) { set32(d, 22, static_cast<std::uint32_t>(-3)); }, "top-down RLE"},
    {"RLE stream cut short", "rle8", [](auto& d) { d.resize(d.size() - 6); }, "RLE"},
    {"non-contiguous mask", "rgb565", [](auto& d) { set32(d, 54, 0xf00f); }, "bit masks"},
    {"mask wider than 16 bits", "rgb565", [](auto& d) { set32(d, 54, 0x1f0000); }, "bit masks"},
    {"palette missing", "pal8", [](auto& d) { set32(d, 10, 54); }, "palette"},
};

class BmpHostile : public ::testing::TestWithParam<Mutation> {};

TEST_P(BmpHostile, EndsInAFormatError) {
    const Mutation& m = GetParam();
    auto data = read_bytes(fixture(std::string("bmp/") + m.file + ".bmp"));
    ASSERT_FALSE(data.empty());
    m.apply(data);
    auto img = codecs::bmp_decode(data, {});
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().starts_with("Format error decoding BMP: ")) << img.error();
    EXPECT_NE(img.error().find(m.message), std::string::npos) << img.error();
}

// Non-alphanumeric characters become underscores, for example "RLE8 on 4 bits" becomes
// `RLE8_on_4_bits`.
INSTANTIATE_TEST_SUITE_P(Cases, BmpHostile, ::testing::ValuesIn(kMutations), [](const auto& info) {
    std::string n = info.param.what;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Found by fuzzing: an empty colour mask divided by zero when scaling. The channel is absent and reads 0.
TEST(BmpHostile, EmptyColourMaskReadsZero) {
    auto data = read_bytes(fixture("bmp/rgb565.bmp"));
    auto ref = codecs::bmp_decode(data, {});
    ASSERT_TRUE(ref) << ref.error();
    // The red and blue masks stay unchanged, so those channels must still match the undamaged
    // decode.
    set32(data, 58, 0);  // green mask of the V5 header
    auto img = codecs::bmp_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->layout(), Layout::Rgb8);
    // The step is 3 because Rgb8 stores R, G, B for each pixel.
    for (std::size_t i = 0; i < img->byte_size(); i += 3) {
        EXPECT_EQ(img->data()[i], ref->data()[i]);
        EXPECT_EQ(img->data()[i + 1], 0);
        EXPECT_EQ(img->data()[i + 2], ref->data()[i + 2]);
    }
}

TEST(BmpHostile, EveryTruncationFailsCleanly) {
    for (const char* name :
         {"rgb24_info", "pal4_core", "argb32_v5", "rle8", "rle4", "bitfields_10_10_10_2"}) {
        const auto data = read_bytes(fixture(std::string("bmp/") + name + ".bmp"));
        // The loop starts at length 0, so the empty input is covered too.
        for (std::size_t n = 0; n + 4 <= data.size();
             ++n) {  // short of the whole file by more than row padding
            const Bytes cut(data.data(), n);
            auto img = codecs::bmp_decode(cut, {});
            EXPECT_FALSE(img) << name << " cut to " << n;
            // The error text is read only on failure, so an unexpected success is reported once,
            // by the line above.
            if (!img) {
                EXPECT_TRUE(img.error().starts_with("Format error decoding BMP")) << img.error();
            }
        }
    }
}

// Each stream is wrapped in a 4 by 2 RLE8 file.
TEST(BmpHostile, RleRunsAndDeltasPastTheImage) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
        const char* message;
    } cases[] = {
        {"delta past the right edge", {0, 2, 5, 0, 0, 1}, "delta past"},
        {"delta past the top", {0, 2, 0, 3, 0, 1}, "delta past"},
        {"pixels after the last row", {0, 0, 0, 0, 2, 1, 0, 1}, "past the last row"},
        {"absolute run cut short", {0, 4, 1, 1}, "truncated"},
        {"no end-of-bitmap marker", {4, 1, 0, 0, 4, 1}, "end-of-bitmap"},
    };
    for (const auto& c : cases) {
        auto img = codecs::bmp_decode(rle8_file(4, 2, c.stream), {});
        ASSERT_FALSE(img) << c.what;
        EXPECT_NE(img.error().find(c.message), std::string::npos) << c.what << ": " << img.error();
    }
    // A run longer than the row (some writers encode the row padding) is cut at the row end.
    auto img = codecs::bmp_decode(rle8_file(4, 1, {7, 1, 0, 1}), {});
    ASSERT_TRUE(img) << img.error();
    // Four pixels times 4 bytes gives 16, all 255: every pixel is opaque white.
    EXPECT_EQ(test::rgba_of(*img), std::vector<std::uint8_t>(16, 255));
}

TEST(BmpHostile, MemoryBoundIsCheckedBeforeAllocating) {
    // An RLE image may legitimately be far larger than its data; the bound still holds.
    codecs::DecodeOptions small;
    // The limit is 1 MiB, while 20000 × 20000 Rgba8 needs 1.6 GB, so the check must come before
    // allocation.
    small.max_bytes = 1 << 20;
    auto img = codecs::bmp_decode(rle8_file(20000, 20000, {0, 1}), small);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), "Memory limit exceeded");
    // Reading the header allocates no pixels, so it succeeds without a limit.
    auto header = codecs::bmp_header(rle8_file(20000, 20000, {0, 1}));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 20000u);
}

TEST(BmpSignature, NeedsBM) {
    // The signature needs the two bytes `BM`; a single byte is too short.
    const std::uint8_t bm[] = {'B', 'M', 0, 0};
    const std::uint8_t ba[] = {'B', 'A', 0, 0};
    EXPECT_TRUE(codecs::bmp_signature(bm));
    EXPECT_FALSE(codecs::bmp_signature(ba));
    EXPECT_FALSE(codecs::bmp_signature(Bytes(bm, 1)));
}

// ---- encoder ----

struct EncodeCase {
    Layout in;
    Layout decoded;  // what our reader gives back
    unsigned bpp;    // what the file stores
};

// Grey layouts are written at 8 bits per pixel and come back as Rgb8. 16-bit and float layouts are
// reduced to 8-bit samples.
const EncodeCase kEncodes[] = {
    {Layout::Rgb8, Layout::Rgb8, 24},  {Layout::Rgba8, Layout::Rgba8, 32},
    {Layout::La8, Layout::Rgba8, 32},  {Layout::L8, Layout::Rgb8, 8},
    {Layout::Rgb16, Layout::Rgb8, 24}, {Layout::Rgba32F, Layout::Rgba8, 32},
    {Layout::L16, Layout::Rgb8, 8},
};

TEST(BmpEncode, WritesEveryLayoutAndReadsBackExactly) {
    test::TempDir tmp;
    const bool pillow = test::pillow_python().has_value();
    for (const auto& c : kEncodes) {
        SCOPED_TRACE(std::string(layout_name(c.in)));
        const Image src = test::pattern(7, 3, c.in);
        // BMP holds 8-bit samples, so the expected pixels are the source converted to its 8-bit
        // layout.
        auto src8 = convert(src, to_8bit(c.in));
        ASSERT_TRUE(src8);
        const auto expected = test::rgba_of(*src8);

        auto enc = codecs::bmp_encode(src);
        ASSERT_TRUE(enc) << enc.error();
        // Byte 28 is the low byte of the bit-count field, enough for every value here.
        EXPECT_EQ((*enc)[28], c.bpp);
        auto back = codecs::bmp_decode(*enc, {});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->layout(), c.decoded);
        EXPECT_EQ(test::first_diff(test::rgba_of(*back), expected), -1);

        if (!pillow) continue;
        // The same path is overwritten for each layout.
        const std::string path = tmp / "out.bmp";
        test::write_bytes(path, *enc);
        auto pil = test::pillow_read(path);
        ASSERT_TRUE(pil) << "Pillow could not read our BMP";
        EXPECT_EQ(pil->width, 7u);
        EXPECT_EQ(pil->height, 3u);
        EXPECT_EQ(test::first_diff(pil->rgba, expected), -1) << "Pillow mode " << pil->mode;
    }
    // The skip is reported after the loop, so the self-read checks have already run for every
    // layout.
    if (!pillow) GTEST_SKIP() << "Pillow not installed: our files were checked by our reader only";
}

TEST(BmpEncode, RefusesAnEmptyImage) {
    // A 0 × 0 image can be created, but the encoder refuses it.
    auto empty = Image::create(0, 0, Layout::Rgb8);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(codecs::bmp_encode(*empty));
}

}  // namespace
}  // namespace vellumo
