/*
 * Exercises the TGA codec four ways: sixteen fixture files decoded and compared with stored 8-bit
 * RGBA expectations, hand-built files whose headers lie, every truncation of some fixtures, and
 * random bytes that the header check must refuse. The encoder is then checked by decoding its
 * output with this codec and, when a Python with Pillow is found, with Pillow too. Fixture cases
 * flow from kCases through TgaFixture. Hostile files come from tga(), which lays out an 18-byte
 * header followed by whatever payload the case supplies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"

namespace vellumo {
namespace {

using codecs::Bytes;
using test::fixture;
using test::read_bytes;

// One fixture file: the base name shared by its .tga and .rgba files, and the size and layout that
// both tga_header and tga_decode must report.
struct TgaCase {
    const char* name;
    std::uint32_t width, height;
    Layout layout;
};

// Files from tests/fixtures/tga/make.py.
const TgaCase kCases[] = {
    {"im_rgb24", 7, 5, Layout::Rgb8},             // ImageMagick, bottom-left
    {"im_rgba32", 7, 5, Layout::Rgba8},           //   32-bit, 8 alpha bits
    {"im_rle24", 9, 4, Layout::Rgb8},             //   type 10
    {"im_mapped", 7, 5, Layout::Rgb8},            //   type 1, 24-bit map
    {"im_mapped_rle", 7, 5, Layout::Rgb8},        //   type 9
    {"im_grey", 7, 5, Layout::L8},                //   type 3
    {"pil_rgb24_topleft", 7, 5, Layout::Rgb8},    // Pillow, top-left origin
    {"pil_grey_alpha", 7, 5, Layout::La8},        //   16-bit grey + alpha
    {"pil_rle32", 9, 4, Layout::Rgba8},           //   type 10, 32-bit
    {"pil_grey_rle", 7, 5, Layout::L8},           //   type 11
    {"rtl_id", 7, 5, Layout::Rgb8},               // by hand: right-to-left, ID field
    {"rgb16_alpha", 7, 5, Layout::Rgba8},         //   16-bit with one alpha bit
    {"rgb15", 7, 5, Layout::Rgb8},                //   15-bit, top bit ignored
    {"mapped16_first", 5, 2, Layout::Rgb8},       //   16-bit map from index 5; index 2 reads black
    {"rle_cross_rows", 5, 3, Layout::Rgb8},       //   packets crossing rows
    {"rgb32_no_alpha_bits", 7, 5, Layout::Rgb8},  //   32-bit, descriptor names no alpha
};

class TgaFixture : public ::testing::TestWithParam<TgaCase> {};

// The header is read on its own before the full decode, so a header parser that disagrees with the
// decoder fails here even when the pixels are right. Pixels are compared through rgba_of, so every
// layout, grey or coloured, is held to the same 8-bit RGBA expectation file.
TEST_P(TgaFixture, DecodesToTheExpectedPixelsAndHeaderAgrees) {
    const TgaCase& c = GetParam();
    const auto data = read_bytes(fixture(std::string("tga/") + c.name + ".tga"));
    const auto expected = read_bytes(fixture(std::string("tga/") + c.name + ".rgba"));
    ASSERT_FALSE(data.empty());

    auto header = codecs::tga_header(data);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->layout, c.layout);

    auto img = codecs::tga_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.width);
    EXPECT_EQ(img->height(), c.height);
    EXPECT_EQ(img->layout(), c.layout);
    const auto got = test::rgba_of(*img);
    // Sizes are asserted first because first_diff returns 0 for buffers of different length, which
    // would look like a mismatch at pixel 0.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(test::first_diff(got, expected), -1);
}

// Each instance is named after its fixture, so a failure names the file; these names use only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Files, TgaFixture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hostile input ----

std::vector<std::uint8_t> tga(std::uint8_t map_type, std::uint8_t type, std::uint16_t map_first,
                              std::uint16_t map_len, std::uint8_t map_bits, std::uint16_t w, std::uint16_t h,
                              std::uint8_t depth, std::uint8_t desc,
                              const std::vector<std::uint8_t>& rest = {}) {
    // Lays out the 18-byte TGA header: ID length 0, colour map type, image type, first map index
    // and map length, map entry bits, four zero bytes for the x and y origin, width, height, pixel
    // depth and descriptor. Values wider than a byte go low byte first, so a width of 300 becomes
    // 0x2c, 0x01.
    std::vector<std::uint8_t> d = {0,
                                   map_type,
                                   type,
                                   static_cast<std::uint8_t>(map_first),
                                   static_cast<std::uint8_t>(map_first >> 8),
                                   static_cast<std::uint8_t>(map_len),
                                   static_cast<std::uint8_t>(map_len >> 8),
                                   map_bits,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(w),
                                   static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(h),
                                   static_cast<std::uint8_t>(h >> 8),
                                   depth,
                                   desc};
    // With an ID length of 0 the payload starts at byte 18, where the colour map, if any, and then
    // the pixel data are read.
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
}

TEST(TgaHostile, LyingHeadersEndInAFormatError) {
    // 256 bytes cover a 2 by 2 image at any depth (at most 16 bytes), so the faults come from the
    // header. Worked: "pixels cut short" needs 300 × 300 × 4 = 360000 bytes and "map past the end"
    // 65535 × 4 = 262140 map bytes. In the RLE cases 0x84 is a run of 5 pixels for a 4-pixel
    // image, 0x02 a raw packet of 3 pixels for a 2-pixel one, and after a run of 4 the raw packet
    // 0x03 needs 12 bytes but finds 2.
    const std::vector<std::uint8_t> px(64 * 4, 7);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* message;
    } cases[] = {
        {"image type 4", tga(0, 4, 0, 0, 0, 2, 2, 24, 0, px), "image type"},
        {"colour map type 2", tga(2, 2, 0, 0, 0, 2, 2, 24, 0, px), "colour map type"},
        {"zero width", tga(0, 2, 0, 0, 0, 0, 2, 24, 0, px), "zero width"},
        {"zero height", tga(0, 2, 0, 0, 0, 2, 0, 24, 0, px), "zero width"},
        {"interleaved", tga(0, 2, 0, 0, 0, 2, 2, 24, 0x40, px), "interleaved"},
        {"depth 12", tga(0, 2, 0, 0, 0, 2, 2, 12, 0, px), "pixel depth"},
        {"24-bit with alpha bits", tga(0, 2, 0, 0, 0, 2, 2, 24, 8, px), "pixel depth"},
        {"grey of 24 bits", tga(0, 3, 0, 0, 0, 2, 2, 24, 0, px), "pixel depth"},
        {"mapped without a map", tga(0, 1, 0, 0, 0, 2, 2, 8, 0, px), "without a colour map"},
        {"mapped 16-bit indices", tga(1, 1, 0, 2, 24, 2, 2, 16, 0, px), "pixel depth"},
        {"map entry of 20 bits", tga(1, 1, 0, 2, 20, 2, 2, 8, 0, px), "entry size"},
        {"map fields without a map", tga(0, 2, 0, 3, 24, 2, 2, 24, 0, px), "without a colour map"},
        {"map past the end", tga(1, 1, 0, 0xffff, 32, 2, 2, 8, 0, px), "colour map truncated"},
        {"pixels cut short", tga(0, 2, 0, 0, 0, 300, 300, 32, 8, px), "pixel data truncated"},
        {"enormous, no data", tga(0, 2, 0, 0, 0, 65535, 65535, 32, 8), "pixel data truncated"},
        {"RLE run past the image", tga(0, 10, 0, 0, 0, 2, 2, 24, 0, {0x84, 1, 2, 3}),
         "past the end of the image"},
        {"RLE raw packet past the image", tga(0, 10, 0, 0, 0, 2, 1, 24, 0, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "past the end of the image"},
        {"RLE data cut short", tga(0, 10, 0, 0, 0, 4, 4, 24, 0, {0x83, 1, 2, 3, 0x03, 1, 2}),
         "RLE data truncated"},
        {"RLE no packets", tga(0, 11, 0, 0, 0, 4, 4, 8, 0), "RLE data truncated"},
        {"short header", std::vector<std::uint8_t>(17, 0), "too short"},
    };
    // Every case must fail, carry the shared TGA format-error prefix and contain its own phrase,
    // so a file refused for another reason than the one built into it is caught.
    for (const auto& c : cases) {
        auto img = codecs::tga_decode(c.file, {});
        ASSERT_FALSE(img) << c.what;
        EXPECT_TRUE(img.error().starts_with("Format error decoding TGA: ")) << img.error();
        EXPECT_NE(img.error().find(c.message), std::string::npos) << c.what << ": " << img.error();
    }
}

// 60000 × 60000 × 4 = 14.4e9 bytes against a bound of 1 MiB. The single packet 0xff, a run of 128
// pixels, could never fill the image, so without the early check the decode would end in an RLE
// truncation error; the exact limit message, without the format-error prefix, shows the bound ran
// first.
TEST(TgaHostile, MemoryBoundIsCheckedBeforeAllocating) {
    codecs::DecodeOptions small;
    small.max_bytes = 1 << 20;
    // An RLE image needs little data; the bound stops it before the pixels are allocated.
    auto img = codecs::tga_decode(tga(0, 10, 0, 0, 0, 60000, 60000, 32, 8, {0xff, 1, 2, 3, 4}), small);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), "Memory limit exceeded");
}

// Every prefix shorter than the file must fail with the TGA format-error prefix, starting from
// empty input. A TGA 2.0 footer is 26 bytes whose last 18 are the signature "TRUEVISION-XFILE."
// and a NUL, so when it is present cuts inside the footer are not tried.
TEST(TgaHostile, EveryTruncationFailsCleanly) {
    for (const char* name : {"im_rgb24", "im_mapped_rle", "pil_rle32", "mapped16_first", "rle_cross_rows"}) {
        const auto data = read_bytes(fixture(std::string("tga/") + name + ".tga"));
        // Files with a footer still decode when only the footer is lost; below that they must fail.
        const std::size_t footer =
            data.size() >= 26 && std::string(data.end() - 18, data.end() - 1) == "TRUEVISION-XFILE." ? 26 : 0;
        for (std::size_t n = 0; n < data.size() - footer; ++n) {
            auto img = codecs::tga_decode(Bytes(data.data(), n), {});
            // The message is only inspected after a failure, so a cut that wrongly decodes is
            // reported once and the error of a success is never read.
            EXPECT_FALSE(img) << name << " cut to " << n;
            if (!img) {
                EXPECT_TRUE(img.error().starts_with("Format error decoding TGA")) << img.error();
            }
        }
    }
}

// Chosen by extension alone, TGA must not mistake other data for an image.
TEST(TgaHostile, RandomDataAndTextAreRefused) {
    // A fixed seed keeps the 20000 buffers, each 64 to 2063 bytes long, the same on every run, so
    // a header check that lets one through fails reproducibly.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> d(64 + rng() % 2000);
        for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        if (codecs::tga_header(d)) ++accepted;
    }
    EXPECT_EQ(accepted, 0);
    const std::string text = "This is a plain text file that someone named picture.tga by mistake.\n";
    EXPECT_FALSE(codecs::tga_header(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    // A file of another format, an icon fixture, must be refused as well.
    const auto png = read_bytes(fixture("ico/png_three_sizes.ico"));
    EXPECT_FALSE(codecs::tga_header(png));
}

// ---- encoder ----

TEST(TgaEncode, RleTopLeftReadBackExactlyByUsAndPillow) {
    test::TempDir tmp;
    // Without Pillow the loop still runs, so our own decoder checks every layout; the skip is only
    // reported after it.
    const bool pillow = test::pillow_python().has_value();
    const Layout layouts[] = {Layout::L8,    Layout::La8,    Layout::Rgb8,
                              Layout::Rgba8, Layout::Rgba16, Layout::Rgb32F};
    for (Layout l : layouts) {
        SCOPED_TRACE(std::string(layout_name(l)));
        // A pattern with runs (columns 0..3 repeat) next to noise, wider than one 128-pixel packet.
        Image src = test::pattern(300, 4, l);
        const std::size_t px = src.pixel_bytes();
        // Copies each row's first pixel over columns 1 to 199, giving a run of 200 identical
        // pixels that the encoder must split across packets, while columns 200 to 299 stay as
        // test::pattern left them.
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 1; x < 200; ++x) std::memcpy(src.row(y) + x * px, src.row(y), px);
        // The expected result is the source at 8 bits per sample: the decoded layout must equal
        // to_8bit of the source layout, and Rgba16 and Rgb32F sources are compared after that
        // conversion.
        auto src8 = convert(src, to_8bit(l));
        ASSERT_TRUE(src8);

        auto enc = codecs::tga_encode(src);
        ASSERT_TRUE(enc) << enc.error();
        // Byte 2 is the image type, 11 for grey RLE and 10 for colour RLE, and bits 4 and 5 of
        // descriptor byte 17 give the origin, 0x20 being top-left. The size check compares the
        // whole file against the raw 8-bit pixel bytes alone.
        EXPECT_EQ((*enc)[2], is_grey(l) ? 11 : 10);  // RLE
        EXPECT_EQ((*enc)[17] & 0x30, 0x20);          // top-left
        EXPECT_LT(enc->size(), src8->byte_size());   // the runs were compressed
        auto back = codecs::tga_decode(*enc, {});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->layout(), src8->layout());
        EXPECT_EQ(test::first_diff(test::rgba_of(*back), test::rgba_of(*src8)), -1);

        if (!pillow) continue;
        const std::string path = tmp / "out.tga";
        test::write_bytes(path, *enc);
        auto pil = test::pillow_read(path);
        // Once Pillow is present its reading must match the 8-bit source pixel for pixel; the mode
        // is printed only to explain a failure.
        ASSERT_TRUE(pil) << "Pillow could not read our TGA";
        EXPECT_EQ(pil->width, 300u);
        EXPECT_EQ(pil->height, 4u);
        EXPECT_EQ(test::first_diff(pil->rgba, test::rgba_of(*src8)), -1) << "Pillow mode " << pil->mode;
    }
    if (!pillow) GTEST_SKIP() << "Pillow not installed: our files were checked by our reader only";
}

// 65536 is one past the largest value the 16-bit width field holds, so the encoder must refuse and
// name that limit.
TEST(TgaEncode, RefusesSidesBeyondTheFormat) {
    auto img = Image::create(65536, 1, Layout::L8);
    ASSERT_TRUE(img);
    auto enc = codecs::tga_encode(*img);
    ASSERT_FALSE(enc);
    EXPECT_NE(enc.error().find("65535"), std::string::npos);
}

}  // namespace
}  // namespace vellumo
