// DDS decoder: files from ImageMagick and from tests/fixtures/dds/make.py (block by block, checked against
// Pillow's decoder where Pillow reads them), and hostile headers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using codecs::Bytes;
using Bytes8 = std::vector<std::uint8_t>;

// A case gives the fixture file, its expected size and layout, and the byte count of its first
// top-level surface.
struct FixtureCase {
    const char* file;
    std::uint32_t w, h;
    Layout layout;
    std::size_t top_level;  // bytes of the first surface's top level (shorter files must fail)
};

class DdsFixture : public ::testing::TestWithParam<FixtureCase> {};

Bytes8 load(const std::string& name) {
    return test::read_bytes(test::fixture("dds/" + name));
}

TEST_P(DdsFixture, DecodesTheExpectedPixels) {
    const FixtureCase& c = GetParam();
    const auto data = load(c.file);
    // The `.raw` file holds the expected samples in the same order that `raw_be` produces.
    const auto want = load(std::string(c.file) + ".raw");
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(codecs::dds_signature(data));
    // The registry must pick DDS by signature alone.
    ASSERT_NE(codecs::format_for_signature(data), nullptr);
    EXPECT_EQ(codecs::format_for_signature(data)->name, "DDS");
    auto header = codecs::dds_header(data);
    ASSERT_TRUE(header) << header.error();
    auto img = codecs::dds_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.w);
    EXPECT_EQ(img->height(), c.h);
    EXPECT_EQ(img->layout(), c.layout);
    EXPECT_EQ(header->width, c.w);
    EXPECT_EQ(header->height, c.h);
    EXPECT_EQ(header->layout, c.layout);
    EXPECT_EQ(test::raw_be(*img), want);
}

TEST_P(DdsFixture, TruncatedFilesFail) {
    const FixtureCase& c = GetParam();
    const auto data = load(c.file);
    // DX10 files carry 20 more header bytes after the 128: 128 + 20 = 148.
    const std::size_t start = std::string(c.file).starts_with("dx10") ? 148 : 128;
    ASSERT_LE(start + c.top_level, data.size());
    // Every prefix shorter than the headers plus the top level must fail. For dxt1_8x8 that is 4
    // blocks of 8 bytes, so the prefixes run from 0 to 159 bytes.
    for (std::size_t n = 0; n < start + c.top_level; ++n) {
        auto img = codecs::dds_decode(Bytes(data).first(n), {});
        ASSERT_FALSE(img) << "cut to " << n;
        EXPECT_TRUE(img.error().starts_with("Format error decoding DDS: ")) << img.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DdsFixture,
                         ::testing::Values(
                             // ImageMagick
                             FixtureCase{"dxt1_8x8.dds", 8, 8, Layout::Rgba8, 32},
                             FixtureCase{"dxt1_6x5.dds", 6, 5, Layout::Rgba8, 32},
                             FixtureCase{"dxt5_8x8_mips.dds", 8, 8, Layout::Rgba8, 64},
                             FixtureCase{"rgb24_5x3.dds", 5, 3, Layout::Rgb8, 45},
                             FixtureCase{"bgra32_5x3.dds", 5, 3, Layout::Rgba8, 60},
                             // make.py
                             FixtureCase{"dxt3_6x5.dds", 6, 5, Layout::Rgba8, 64},
                             FixtureCase{"dxt1_transparent_4x4.dds", 4, 4, Layout::Rgba8, 8},
                             FixtureCase{"dx10_bc1_4x4.dds", 4, 4, Layout::Rgba8, 8},
                             FixtureCase{"dx10_bc2_4x4.dds", 4, 4, Layout::Rgba8, 16},
                             FixtureCase{"dx10_bc3_srgb_5x3.dds", 5, 3, Layout::Rgba8, 32},
                             FixtureCase{"dx10_rgba8_3x2.dds", 3, 2, Layout::Rgba8, 24},
                             FixtureCase{"dx10_bgra8_3x2.dds", 3, 2, Layout::Rgba8, 24},
                             FixtureCase{"dx10_bgrx8_3x2.dds", 3, 2, Layout::Rgb8, 24},
                             FixtureCase{"r5g6b5_3x2.dds", 3, 2, Layout::Rgb8, 12},
                             FixtureCase{"a1r5g5b5_3x2.dds", 3, 2, Layout::Rgba8, 12},
                             FixtureCase{"a4r4g4b4_3x2.dds", 3, 2, Layout::Rgba8, 12},
                             FixtureCase{"l8_3x2.dds", 3, 2, Layout::Rgb8, 6},
                             FixtureCase{"cube_dxt1_4x4.dds", 4, 4, Layout::Rgba8, 8}),
                         [](const auto& info) {
                             // The test name is the file name up to its first dot, for example
                             // `dxt1_8x8`.
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// A header like the fixtures': 124 bytes after the magic, then `body`.
Bytes8 dds(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, const char* fourcc, std::uint32_t bits,
           std::array<std::uint32_t, 4> masks, std::size_t body) {
    // 4 magic bytes plus the 124-byte header make 128, followed by `body` zero bytes.
    Bytes8 d(128 + body, 0);
    // Stores `v` little-endian at `at`.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(d.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x100f);
    // Height comes before width in the header.
    put(12, h);
    put(16, w);
    // The pixel-format block starts at offset 76 with its own size, 32.
    put(76, 32);
    put(80, pf_flags);
    // A null FourCC leaves those four bytes zero, as the mask-based formats below expect.
    if (fourcc) std::memcpy(d.data() + 84, fourcc, 4);
    put(88, bits);
    // The masks are written at 92, 96, 100 and 104, in the order the cases use: red, green, blue,
    // alpha.
    for (int i = 0; i < 4; ++i) put(92 + 4 * i, masks[i]);
    put(108, 0x1000);
    return d;
}

// The body grows by 20 for the extended header, whose first four bytes at offset 128 hold the DXGI
// format.
Bytes8 dx10(std::uint32_t w, std::uint32_t h, std::uint32_t dxgi, std::size_t body) {
    Bytes8 d = dds(w, h, 0x4, "DX10", 0, {}, 20 + body);
    for (int i = 0; i < 4; ++i) d[128 + i] = static_cast<std::uint8_t>(dxgi >> (8 * i));
    return d;
}

TEST(DdsDecode, HostileHeaders) {
    struct Bad {
        const char* name;
        Bytes8 file;
        const char* error;
    };
    Bytes8 bad_size = dds(4, 4, 0x4, "DXT1", 0, {}, 8);
    // Byte 4 is the low byte of the header size, changing it from 124 to 100.
    bad_size[4] = 100;
    const std::vector<Bad> cases = {
        {"no magic", Bytes8{'D', 'D', 'S', 'X'}, "magic"},
        {"header cut", Bytes8{'D', 'D', 'S', ' ', 124, 0}, "ends in the header"},
        {"header size not 124", bad_size, "124"},
        {"zero width", dds(0, 4, 0x4, "DXT1", 0, {}, 8), "no pixels"},
        {"zero height", dds(4, 0, 0x4, "DXT1", 0, {}, 8), "no pixels"},
        {"DXT2", dds(4, 4, 0x4, "DXT2", 0, {}, 16), "premultiplied"},
        {"ATI2", dds(4, 4, 0x4, "ATI2", 0, {}, 16), "unsupported compression 'ATI2'"},
        {"numeric FourCC", dds(4, 4, 0x4, "\x24\0\0\0", 0, {}, 16), "unsupported compression 36"},
        {"DX10 header cut", dds(4, 4, 0x4, "DX10", 0, {}, 10), "DX10 header"},
        {"DX10 BC7", dx10(4, 4, 98, 16), "unsupported DXGI format 98"},
        {"no pixel format flags", dds(4, 4, 0, nullptr, 32, {0xff, 0xff00, 0xff0000, 0}, 64),
         "unsupported pixel format"},
        {"12 bits a pixel", dds(4, 4, 0x40, nullptr, 12, {0xf00, 0xf0, 0xf, 0}, 64), "bit count 12"},
        {"split mask", dds(4, 4, 0x40, nullptr, 16, {0xf00f, 0xf0, 0xf00, 0}, 64), "channel mask"},
        {"mask outside the pixel", dds(4, 4, 0x40, nullptr, 16, {0x1f0000, 0x7e0, 0x1f, 0}, 64),
         "channel mask"},
        {"no colour masks", dds(4, 4, 0x41, nullptr, 32, {0, 0, 0, 0xff000000}, 64), "no colour"},
        {"DXT1 data short", dds(8, 8, 0x4, "DXT1", 0, {}, 31), "too short"},
        {"RGB data short", dds(4, 4, 0x40, nullptr, 24, {0xff0000, 0xff00, 0xff, 0}, 47), "too short"},
        {"DX10 BC3 data short", dx10(4, 4, 77, 15), "too short"},
        {"65536 × 65536 DXT5", dds(65536, 65536, 0x4, "DXT5", 0, {}, 16), "Memory limit exceeded"},
        {"4 Gi wide", dds(0xffffffff, 1, 0x4, "DXT1", 0, {}, 8), "Memory limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = codecs::dds_decode(c.file, {});
        ASSERT_FALSE(img);
        EXPECT_NE(img.error().find(c.error), std::string::npos) << img.error();
    }
}

// 16384 / 4 = 4096 blocks per side gives about 16.8 M blocks × 8 = 128 MiB of data, while the
// Rgba8 image is 16384² × 4 = 1 GiB.
TEST(DdsDecode, LyingSizeIsRefusedBeforeAllocating) {
    // 16384 × 16384 DXT1 needs 128 MiB of blocks; a file with one block is refused by the data check even
    // with a bound that would allow the 1 GiB image.
    codecs::DecodeOptions roomy;
    roomy.max_bytes = 1ull << 40;
    auto img = codecs::dds_decode(dds(16384, 16384, 0x4, "DXT1", 0, {}, 8), roomy);
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().find("too short"), std::string::npos) << img.error();
    // Header parsing looks at no pixel data, so the same lying file still parses.
    auto header = codecs::dds_header(dds(16384, 16384, 0x4, "DXT1", 0, {}, 8));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 16384u);
    EXPECT_EQ(header->layout, Layout::Rgba8);
}

TEST(DdsDecode, MasksWiderThanEightBits) {
    // A2B10G10R10: 10-bit channels scaled to 8 bits, 2-bit alpha to 0/85/170/255.
    Bytes8 d = dds(2, 1, 0x41, nullptr, 32, {0x3ff, 0xffc00, 0x3ff00000, 0xc0000000}, 8);
    // Pixel 0 is R 1023, G 512, B 0, A 1. Pixel 1 is B 1023 and A 3, with the rest 0.
    const std::uint32_t px[2] = {0x3ffu | (512u << 10) | (0u << 20) | (1u << 30),
                                 0u | (1023u << 20) | (3u << 30)};
    std::memcpy(d.data() + 128, px, 8);
    auto img = codecs::dds_decode(d, {});
    ASSERT_TRUE(img) << img.error();
    // 1023 maps to 255, 512 maps to 128 (512·255/1023 ≈ 127.6, rounded), and 2-bit alpha 1 and 3
    // map to 85 and 255.
    const Bytes8 want = {255, 128, 0, 85, 0, 0, 255, 255};
    EXPECT_EQ(test::raw_be(*img), want);
}

}  // namespace
}  // namespace vellumo
