// Farbfeld codec: a file written from the format's definition (tests/fixtures/farbfeld/make.py), hostile
// headers, and our encoder reproducing that file byte for byte.
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/convert.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using codecs::Bytes;

// Reads the 7 × 5 fixture from disk; the bytes are compared with this codec's own output later, so
// the fixture is the reference.
std::vector<std::uint8_t> fixture_file() {
    return test::read_bytes(test::fixture("farbfeld/pattern_7x5.ff"));
}

// Builds a Farbfeld file from parts: the 8-byte magic, then width and height as 32-bit big-endian
// words (shifts 24, 16, 8, 0, so w = 2 gives 0 0 0 2), then `body_bytes` of pixel data.
std::vector<std::uint8_t> farbfeld(std::uint32_t w, std::uint32_t h, std::size_t body_bytes) {
    std::vector<std::uint8_t> out{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    // The body is filled with 0x7f. Only its length matters to the tests that use this helper.
    out.resize(out.size() + body_bytes, 0x7f);
    return out;
}

TEST(FarbfeldDecode, ReadsTheFixtureExactly) {
    const auto data = fixture_file();
    // 16 header bytes plus 8 bytes per pixel (four 16-bit channels): 16 + 35 × 8 = 296.
    ASSERT_EQ(data.size(), 16u + 7 * 5 * 8);
    EXPECT_TRUE(codecs::farbfeld_signature(data));
    ASSERT_NE(codecs::format_for_signature(data), nullptr);
    EXPECT_EQ(codecs::format_for_signature(data)->name, "Farbfeld");
    // Lookup by extension and by signature must return the same registry entry.
    EXPECT_EQ(codecs::format_for_extension("ff"), codecs::format_for_signature(data));
    auto header = codecs::farbfeld_header(data);
    ASSERT_TRUE(header) << header.error();
    auto img = codecs::farbfeld_decode(data, {});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), 7u);
    EXPECT_EQ(img->height(), 5u);
    EXPECT_EQ(img->layout(), Layout::Rgba16);
    EXPECT_EQ(header->width, 7u);
    EXPECT_EQ(header->height, 5u);
    EXPECT_EQ(header->layout, Layout::Rgba16);
    const Image want = test::pattern(7, 5, Layout::Rgba16);
    // Compares through `raw_be`, the big-endian sample bytes, so the check does not depend on the
    // host's byte order.
    EXPECT_EQ(test::raw_be(*img), test::raw_be(want));
}

TEST(FarbfeldDecode, EveryTruncationFails) {
    const auto data = fixture_file();
    // Every prefix from empty up to one byte short is tried, which covers a cut in the magic, in
    // the size words and in the body.
    for (std::size_t n = 0; n < data.size(); ++n) {
        auto img = codecs::farbfeld_decode(Bytes(data).first(n), {});
        ASSERT_FALSE(img) << "cut to " << n;
        EXPECT_TRUE(img.error().starts_with("Format error decoding Farbfeld: ")) << img.error();
    }
}

TEST(FarbfeldDecode, HostileHeaders) {
    struct Bad {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* error;
    };
    // 8193 × 8192 × 8 bytes is 536,936,448, which is 65,536 more than 8192 × 8192 would need. The
    // default options must refuse it, and the same holds for a size whose pixel count overflows 32
    // bits.
    const std::vector<Bad> cases = {
        {"zero width", farbfeld(0, 5, 0), "no pixels"},
        {"zero height", farbfeld(5, 0, 0), "no pixels"},
        {"wrong magic",
         {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'x', 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         "magic"},
        {"data for half the pixels", farbfeld(2, 2, 16), "too short"},
        {"4 Gi × 4 Gi", farbfeld(0xffffffff, 0xffffffff, 8), "Memory limit exceeded"},
        {"just over the limit", farbfeld(8193, 8192, 8), "Memory limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = codecs::farbfeld_decode(c.file, {});
        ASSERT_FALSE(img);
        // Errors are matched by substring, so only the quoted fragment is fixed.
        EXPECT_NE(img.error().find(c.error), std::string::npos) << img.error();
    }
    // The header alone still tells the size of an image too large to decode.
    auto header = codecs::farbfeld_header(farbfeld(8193, 8192, 0));
    // With no body at all, the header call still succeeds, because it does not check the memory
    // limit.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 8193u);
    EXPECT_EQ(header->height, 8192u);
}

TEST(FarbfeldEncode, ReproducesTheIndependentFile) {
    const auto data = fixture_file();
    auto img = codecs::farbfeld_decode(data, {});
    ASSERT_TRUE(img);
    auto enc = codecs::farbfeld_encode(*img);
    ASSERT_TRUE(enc) << enc.error();
    // The re-encoded file must equal the fixture byte for byte, header included.
    EXPECT_EQ(*enc, data);
}

TEST(FarbfeldEncode, ConvertsEveryLayoutToRgba16) {
    // The sources include 8-bit, grey-with-alpha and float layouts; each must be widened to Rgba16
    // on encode.
    for (Layout l : {Layout::L8, Layout::La16, Layout::Rgb8, Layout::Rgba8, Layout::Rgb32F}) {
        SCOPED_TRACE(layout_name(l));
        const Image src = test::pattern(3, 2, l);
        auto enc = codecs::farbfeld_encode(src);
        ASSERT_TRUE(enc) << enc.error();
        // The size is always 8 bytes per pixel whatever the source: 16 + 6 × 8 = 64.
        ASSERT_EQ(enc->size(), 16u + 3 * 2 * 8);
        auto back = codecs::farbfeld_decode(*enc, {});
        ASSERT_TRUE(back) << back.error();
        // The expected pixels come from the generic `convert` to Rgba16, so the encoder must agree
        // with it exactly.
        EXPECT_EQ(test::raw_be(*back), test::raw_be(*convert(src, Layout::Rgba16)));
    }
    // An empty default image cannot be encoded.
    EXPECT_FALSE(codecs::farbfeld_encode(Image{}));
}

}  // namespace
}  // namespace vellumo
