/*
 * Checks the ICO codec against fixture files. One parameterised suite requires signature, header
 * and decode to agree on the size of the largest entry and on every RGBA byte of its .rgba file. A
 * second suite patches bmp8_and_mask.ico with one byte mutation per case and expects a "Format
 * error decoding ICO: " message containing a set phrase. Further tests cut files at every length,
 * give the directory a false size, probe the signature and round-trip the encoder through the
 * decoder and, where present, Pillow.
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

struct IcoCase {
    const char* name;
    std::uint32_t width, height;
};

// Files from tests/fixtures/ico/make.py. The PNG case comes last: it needs the PNG codec.
const IcoCase kCases[] = {
    {"bmp32_three_sizes", 24, 24},  // ImageMagick, 32-bit entries 8, 24, 16: the middle one is the largest
    {"bmp4_two_sizes", 16, 16},     // ImageMagick, 4-bit palette entries
    {"bmp8_and_mask", 6, 5},        // by hand: 8-bit entry, transparency from the AND mask
    {"wide_256", 256, 1},           // by hand: directory width 0 = 256, 1-bit entry
    {"png_three_sizes", 24, 24},    // Pillow: PNG entries
};

class IcoFixture : public ::testing::TestWithParam<IcoCase> {};

TEST_P(IcoFixture, DecodesTheLargestEntryAndHeaderAgrees) {
    const IcoCase& c = GetParam();
    const auto data = read_bytes(fixture(std::string("ico/") + c.name + ".ico"));
    const auto expected = read_bytes(fixture(std::string("ico/") + c.name + ".rgba"));
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(codecs::ico_signature(data));

    auto header = codecs::ico_header(data);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    // Every case reports Rgba8, including the 4-bit and 1-bit palette entries, so the header
    // describes the widened output rather than the stored depth.
    EXPECT_EQ(header->layout, Layout::Rgba8);

    auto img = codecs::ico_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.width);
    EXPECT_EQ(img->height(), c.height);
    ASSERT_EQ(img->layout(), Layout::Rgba8);
    const std::vector<std::uint8_t> got(img->data(), img->data() + img->byte_size());
    ASSERT_EQ(got.size(), expected.size());
    // first_diff returns -1 only when both buffers match; otherwise it is the byte index divided
    // by 4, so the pixel number, or 0 when the sizes differ.
    EXPECT_EQ(test::first_diff(got, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, IcoFixture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Alpha is the fourth byte of each Rgba8 pixel, so x * 4 + 3 in row(y) picks the alpha of column
// x.
TEST(IcoDecode, AndMaskClearsPixelsOfLowDepthEntries) {
    auto img = codecs::ico_decode(read_bytes(fixture("ico/bmp8_and_mask.ico")), {});
    ASSERT_TRUE(img) << img.error();
    // The mask clears the diagonal only.
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(img->row(y)[x * 4 + 3], x == y ? 0 : 255) << x << "," << y;
}

// ---- hostile input ----

std::uint32_t get32(const std::vector<std::uint8_t>& d, std::size_t at) {
    // Little-endian read. The top byte is widened to uint32 first: a uint8 promotes to int, and
    // 255 shifted left by 24 does not fit in an int.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint32_t{d[at + 3]} << 24;
}
void set32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Mutation {
    const char* what;
    void (*apply)(std::vector<std::uint8_t>&);
    const char* message;
};

// bmp8_and_mask.ico: two entries; the second (6 x 5, 8-bit) is the one decoded. Directory entry 2 starts at
// 22: size at 30, offset at 34.
const Mutation kMutations[] = {
    {"no entries", [](auto& d) { d[4] = 0; }, "no images"},
    {"directory past the end", [](auto& d) { d[4] = 200; }, "directory truncated"},
    {"not an icon", [](auto& d) { d[2] = 2; }, "not an icon"},
    {"every entry outside the file",
     [](auto& d) {
         // The 6-byte file header puts entry 1 at 6 and entry 2 at 22, and +12 is each entry's
         // offset field. Entry 1 points near the top of the 32-bit range and entry 2 one past the
         // last byte, so neither image starts inside the file.
         set32(d, 6 + 12, 0xfffffff0u);
         set32(d, 22 + 12, static_cast<std::uint32_t>(d.size()));
     },
     "no icon entry"},
    {"entry size past the end",
     [](auto& d) {
         // +8 is each entry's size field; both now claim far more bytes than the file holds.
         set32(d, 6 + 8, 0x7fffffff);
         set32(d, 22 + 8, 0x7fffffff);
     },
     "no icon entry"},
    {"AND mask cut off",
     [](auto& d) {
         // The last 8 bytes belong to the AND mask at the end of the decoded entry. Lowering its
         // size at 30 by the same 8 keeps the directory within the file, so only the mask is
         // short.
         d.resize(d.size() - 8);
         set32(d, 30, get32(d, 30) - 8);
     },
     "AND mask"},
    {"colour bitmap cut off", [](auto& d) { set32(d, 30, 40 + 80 + 10); }, "truncated"},
    // Colour rows whole but for the last row's padding, and no mask: must not read a mask that is not there.
    {"no mask after unpadded rows", [](auto& d) { set32(d, 30, 40 + 80 + 8 * 4 + 6); },
     "pixel data truncated"},
    {"palette cut off", [](auto& d) { set32(d, 30, 40 + 40); }, "palette"},
    {"top-down bitmap", [](auto& d) { set32(d, get32(d, 34) + 8, static_cast<std::uint32_t>(-10)); },
     "top-down"},
    {"RLE bitmap", [](auto& d) { set32(d, get32(d, 34) + 16, 1); }, "compressed"},
    {"height 1 (no room for the mask)", [](auto& d) { set32(d, get32(d, 34) + 8, 1); }, "invalid height"},
    {"unsupported header", [](auto& d) { set32(d, get32(d, 34), 7); }, "header size"},
};

class IcoHostile : public ::testing::TestWithParam<Mutation> {};

TEST_P(IcoHostile, EndsInAFormatError) {
    const Mutation& m = GetParam();
    auto data = read_bytes(fixture("ico/bmp8_and_mask.ico"));
    ASSERT_FALSE(data.empty());
    m.apply(data);
    auto img = codecs::ico_decode(data, {});
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().starts_with("Format error decoding ICO: ")) << img.error();
    EXPECT_NE(img.error().find(m.message), std::string::npos) << img.error();
}

// gtest names may hold only letters, digits and underscores, so every other character becomes '_':
// "height 1 (no room for the mask)" turns into "height_1__no_room_for_the_mask_".
INSTANTIATE_TEST_SUITE_P(Cases, IcoHostile, ::testing::ValuesIn(kMutations), [](const auto& info) {
    std::string n = info.param.what;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(IcoHostile, EveryTruncationFailsCleanly) {
    for (const char* name : {"bmp8_and_mask", "bmp32_three_sizes", "wide_256"}) {
        const auto data = read_bytes(fixture(std::string("ico/") + name + ".ico"));
        for (std::size_t n = 0; n < data.size(); ++n) {
            auto img = codecs::ico_decode(Bytes(data.data(), n), {});
            // A cut may drop the chosen entry, so that a smaller one is decoded; it must never crash or
            // over-read.
            if (img) {
                // When a cut still decodes, the header read from the same prefix must give the
                // same width, so header and decoder pick the entry by the same rule.
                auto header = codecs::ico_header(Bytes(data.data(), n));
                ASSERT_TRUE(header) << name << " cut to " << n;
                EXPECT_EQ(header->width, img->width());
            } else {
                EXPECT_TRUE(img.error().starts_with("Format error decoding ICO")) << img.error();
            }
        }
    }
}

TEST(IcoHostile, DirectoryThatLiesAboutSizeDefersToTheBitmap) {
    auto data = read_bytes(fixture("ico/bmp8_and_mask.ico"));
    // Bytes 22 and 23 are the width and height of directory entry 2, the entry that is decoded.
    data[22] = 64;  // the directory claims 64 x 64; the bitmap says 6 x 5
    data[23] = 64;
    auto img = codecs::ico_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), 6u);
    EXPECT_EQ(img->height(), 5u);
}

TEST(IcoSignature, WantsZeroOneAndASaneCount) {
    // Reserved 0, type 1 and count 2, each a little-endian 16-bit field; the other arrays change
    // one field to type 2, count 0 or count 0xffff.
    const std::uint8_t ok[] = {0, 0, 1, 0, 2, 0};
    const std::uint8_t cursor[] = {0, 0, 2, 0, 2, 0};
    const std::uint8_t none[] = {0, 0, 1, 0, 0, 0};
    const std::uint8_t many[] = {0, 0, 1, 0, 0xff, 0xff};
    EXPECT_TRUE(codecs::ico_signature(ok));
    EXPECT_FALSE(codecs::ico_signature(cursor));
    EXPECT_FALSE(codecs::ico_signature(none));
    EXPECT_FALSE(codecs::ico_signature(many));
    EXPECT_FALSE(codecs::ico_signature(Bytes(ok, 4)));
}

// ---- encoder ----

TEST(IcoEncode, RefusesSidesAbove256) {
    for (auto [w, h] : {std::pair{257u, 10u}, std::pair{10u, 300u}}) {
        auto img = Image::create(w, h, Layout::Rgba8);
        ASSERT_TRUE(img);
        auto enc = codecs::ico_encode(*img);
        ASSERT_FALSE(enc);
        EXPECT_NE(enc.error().find("at most 256 × 256"), std::string::npos) << enc.error();
    }
}

// Needs the PNG encoder; kept last.
TEST(IcoEncode, OnePngEntryReadBackByUsAndPillow) {
    test::TempDir tmp;
    for (auto [w, h, layout] : {std::tuple{16u, 16u, Layout::Rgba8}, std::tuple{256u, 256u, Layout::Rgb8},
                                std::tuple{5u, 3u, Layout::La16}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Image src = test::pattern(w, h, layout);
        auto rgba = convert(src, Layout::Rgba8);
        ASSERT_TRUE(rgba);
        const auto expected = test::rgba_of(*rgba);
        auto enc = codecs::ico_encode(src);
        ASSERT_TRUE(enc) << enc.error();
        // 22 bytes cover the 6-byte header and one 16-byte directory entry; the 8 after them are
        // the PNG signature.
        ASSERT_GE(enc->size(), 22u + 8);
        EXPECT_EQ((*enc)[4], 1);                 // one entry
        EXPECT_EQ((*enc)[6], w == 256 ? 0 : w);  // 256 is written as 0
        // 0x89 opens the PNG signature, so the single entry's data follows the directory directly.
        EXPECT_EQ((*enc)[22], 0x89);             // a PNG
        auto back = codecs::ico_decode(*enc, {});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(test::first_diff(test::rgba_of(*back), expected), -1);

        // The decoder round trip always runs; the Pillow comparison only runs when a Python with
        // Pillow is found.
        if (!test::pillow_python()) continue;
        const std::string path = tmp / "out.ico";
        test::write_bytes(path, *enc);
        auto pil = test::pillow_read(path);
        ASSERT_TRUE(pil) << "Pillow could not read our ICO";
        EXPECT_EQ(pil->width, w);
        EXPECT_EQ(pil->height, h);
        EXPECT_EQ(test::first_diff(pil->rgba, expected), -1);
    }
}

}  // namespace
}  // namespace vellumo
