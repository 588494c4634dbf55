/*
 * Tests the GIF codec from several sides. A signature check takes both versions and rejects
 * look-alikes. Parameterised fixtures are decoded to an Rgba8 image the size of the logical screen
 * and compared pixel by pixel with a function of (x, y). Damaged, truncated and oversized files
 * must end in an error starting with "Format error decoding GIF: " or in the memory-limit text.
 * The encoder is checked by round trips through this decoder and, when Pillow is installed,
 * through Pillow. A photo-like picture also sets bounds on the quantising error.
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
using Rgba = std::array<int, 4>;

// Transparent black. The expected decoder output where no frame pixel lands or where the pixel
// uses the transparent index.
constexpr Rgba kClear = {0, 0, 0, 0};
Rgba opaque(std::array<int, 3> c) {
    return {c[0], c[1], c[2], 255};
}

// Reads pixel (x, y) as four bytes, so `img` must be in Rgba8.
Rgba pixel(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.row(y) + std::size_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

// ---------------------------------------------------------------- signature

TEST(GifSignature, RecognisesBothVersionsOnly) {
    struct Case {
        std::string head;
        bool match;
    };
    // Only the six bytes "GIF87a" or "GIF89a" match, and trailing bytes do not matter. "GIF8" is
    // too short, the check is case-sensitive, and empty input fails.
    const Case cases[] = {{"GIF87a....", true}, {"GIF89a", true},      {"GIF88a....", false},
                          {"GIF8", false},      {"gif89a....", false}, {"\x89PNG\r\n\x1a\n", false},
                          {"", false}};
    for (const auto& c : cases) {
        // Views the string's bytes, embedded ones included, as the codec's byte span.
        const Bytes b(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(gif_signature(b), c.match) << c.head;
    }
}

// ---------------------------------------------------------------- decoding fixtures

struct DecodeCase {
    const char* file;
    std::uint32_t width, height;
    // Maps screen coordinates to the RGBA value the decoder must produce there.
    std::function<Rgba(int, int)> expected;
};

class GifFixture : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GifFixture, DecodesToTheScreenWithExactPixels) {
    const DecodeCase& c = GetParam();
    const auto data = load(c.file);
    ASSERT_FALSE(data.empty()) << c.file;

    // The header alone must report the screen size and the Rgba8 layout before any decoding.
    auto header = gif_header(bytes_of(data));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->layout, Layout::Rgba8);

    auto img = gif_decode(bytes_of(data), {});
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), c.width);
    ASSERT_EQ(img->height(), c.height);
    ASSERT_EQ(img->layout(), Layout::Rgba8);
    // ASSERT stops at the first wrong pixel so one bad fixture does not flood the log.
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
            ASSERT_EQ(pixel(*img, x, y), c.expected(int(x), int(y))) << c.file << " at " << x << "," << y;
}

// Expected colour of the shared test pattern at frame coordinates (x, y), always fully opaque.
Rgba palette_pixel(int x, int y) {
    return opaque(kPalette[pal_index(x, y)]);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GifFixture,
    ::testing::Values(
        DecodeCase{"single.gif", 7, 5, palette_pixel},
        // Frames 2 and 3 are solid colours: any of them leaking in shows.
        DecodeCase{"animated.gif", 7, 5, palette_pixel},
        DecodeCase{"interlaced.gif", 5, 11, [](int, int y) { return opaque(row_colour(y)); }},
        DecodeCase{"transparent.gif", 7, 5,
                   [](int x, int y) { return pal_index(x, y) == 4 ? kClear : palette_pixel(x, y); }},
        // A 4x3 frame at (3, 2) on a 10x8 screen.
        DecodeCase{"offset.gif", 10, 8,
                   [](int x, int y) {
                       // The frame covers screen x 3..6 and y 2..4. Screen (4, 3), for example,
                       // shows frame pixel (1, 1); everything else stays clear.
                       return x >= 3 && x < 7 && y >= 2 && y < 5 ? palette_pixel(x - 3, y - 2) : kClear;
                   }},
        // A 7x5 frame at (2, 1) on a 6x4 screen: clipped on the right and at the bottom.
        DecodeCase{"clipped.gif", 6, 4,
                   [](int x, int y) { return x >= 2 && y >= 1 ? palette_pixel(x - 2, y - 1) : kClear; }}),
    [](const auto& info) {
        std::string n = info.param.file;
        // Names each instance after the file stem, for example "single.gif" becomes "single".
        return n.substr(0, n.find('.'));
    });

// ---------------------------------------------------------------- hostile input

void expect_format_error(const Result<Image>& r, const std::string& what) {
    ASSERT_FALSE(r) << what;
    // `rfind(prefix, 0) == 0` is true only when the message starts with the prefix.
    EXPECT_EQ(r.error().rfind("Format error decoding GIF: ", 0), 0u) << what << ": " << r.error();
}

TEST(GifHostile, EveryTruncationBeforeTheTrailerFails) {
    for (const char* file : {"single.gif", "interlaced.gif", "transparent.gif", "offset.gif"}) {
        const auto data = load(file);
        ASSERT_GT(data.size(), 20u);
        // Decoding stops after the first image, so only the trailer byte may be missing.
        for (std::size_t n = 0; n + 1 < data.size(); ++n) {
            // n runs from 0 to size − 2, so each cut loses at least the trailer byte 0x3b and
            // never keeps the whole file.
            std::vector<std::uint8_t> cut(data.begin(), data.begin() + std::ptrdiff_t(n));
            expect_format_error(gif_decode(bytes_of(cut), {}),
                                std::string(file) + " cut at " + std::to_string(n));
        }
    }
}

TEST(GifHostile, StructuralDamageEndsInAnError) {
    const auto base = load("single.gif");
    // Byte 10 is the packed field of the logical screen descriptor; bit 0x80 flags a global colour
    // table.
    ASSERT_EQ(base[10] & 0x80, 0x80) << "fixture must have a global colour table";
    // The table holds 2^(N+1) RGB entries, N being the low three bits. For N = 2 that is 3 × 8 =
    // 24 bytes.
    const std::size_t table = 3u * (2u << (base[10] & 7));
    // 13 is the 6-byte signature plus the 7-byte screen descriptor, so the first record follows
    // the table.
    const std::size_t desc = 13 + table;
    // 0x2c is the image separator: the fixture must have no extension before its image.
    ASSERT_EQ(base[desc], 0x2c);

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* detail;  // expected text after the prefix, or nullptr for any
    };
    // desc + 10 is the byte after the 10-byte image descriptor (separator, four 16-bit fields,
    // packed byte). The LZW code size sits there when the frame has no local table, and 0x0f is
    // set in it. Writing 0x55 at desc puts an unknown record type where the separator was.
    const Case cases[] = {
        {"no colour table anywhere",
         [&](auto& d) {
             d[10] &= 0x7f;  // drop the global table flag; the bytes then read as garbage records
             // Removing the table bytes keeps the later records in place right after the screen
             // descriptor.
             d.erase(d.begin() + 13, d.begin() + 13 + std::ptrdiff_t(table));
         },
         "The image has no colour table"},
        {"zero screen", [](auto& d) { d[6] = d[7] = d[8] = d[9] = 0; }, "The logical screen is empty"},
        {"no image before the trailer",
         [&](auto& d) {
             // Cutting at the image descriptor and appending the trailer leaves a well-formed file
             // with no image.
             d.resize(desc);
             d.push_back(0x3b);
         },
         "The file holds no image"},
        {"unknown record", [&](auto& d) { d[desc] = 0x55; }, nullptr},
        {"bad LZW code size", [&](auto& d) { d[desc + 10] = 0x0f; }, nullptr},
        {"not a GIF", [](auto& d) { d[0] = 'X'; }, nullptr},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy of the fixture.
        auto d = base;
        c.damage(d);
        const auto r = gif_decode(bytes_of(d), {});
        expect_format_error(r, c.name);
        // The exact text is checked only when the case names one. Otherwise the prefix is enough.
        if (!r && c.detail) {
            EXPECT_EQ(r.error(), std::string("Format error decoding GIF: ") + c.detail) << c.name;
        }
    }
}

TEST(GifHostile, ScreenSizeIsCheckedAgainstTheLimitBeforeAllocating) {
    auto d = load("single.gif");
    // Bytes 6..9 are the screen width and height as little-endian 16-bit values.
    d[6] = d[7] = d[8] = d[9] = 0xff;  // 65535 x 65535 screen: 16 GiB of RGBA
    auto header = gif_header(bytes_of(d));
    ASSERT_TRUE(header) << header.error();
    // The header does not apply the limit, so it still reports the huge size.
    EXPECT_EQ(header->width, 65535u);
    EXPECT_EQ(header->height, 65535u);
    auto img = gif_decode(bytes_of(d), {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), memory_limit_text());

    // The limit is the caller's, not a fixed one: the 7x5 fixture needs 140 bytes.
    const auto small = load("single.gif");
    // 7 × 5 pixels × 4 bytes is 140. A limit of 139 fails and 140 succeeds, so a need equal to the
    // limit is allowed.
    EXPECT_FALSE(gif_decode(bytes_of(small), DecodeOptions{139}));
    EXPECT_TRUE(gif_decode(bytes_of(small), DecodeOptions{140}));
}

TEST(GifHostile, HugeFrameOnSmallScreenOnlyCostsItsVisibleRows) {
    // The frame claims 65535 x 65535 but its data covers a few pixels: the visible rows run out of data.
    auto d = load("single.gif");
    const std::size_t desc = 13 + 3u * (2u << (d[10] & 7));
    // desc + 5..8 are the frame width and height, after the separator and the 16-bit left and top.
    d[desc + 5] = d[desc + 6] = d[desc + 7] = d[desc + 8] = 0xff;
    // The expected failure is a format error for the missing data, not the memory-limit message.
    expect_format_error(gif_decode(bytes_of(d), {}), "huge frame");
}

// ---------------------------------------------------------------- encoding

Image few_colour_image() {
    // 9 x 7 with 6 colours, two alpha levels that count as opaque, and pixels that count as transparent.
    Image img = *Image::create(9, 7, Layout::Rgba8);
    // Five pattern colours from (x + y) % 5, plus column 8 forced to (200, 100, 50), give six
    // colours.
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            const auto c = kPalette[(x + y) % 5];
            p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]);
            // (x · y) % 4 == 1 gives alpha 40, which counts as transparent. Otherwise (x + y) % 7
            // == 0 gives 130, which counts as opaque. Everything else is 255. So (1, 1) gets 40
            // and (0, 0) gets 130.
            p[3] = (x * y) % 4 == 1 ? 40 : (x + y) % 7 == 0 ? 130 : 255;
            if (x == 8) p[0] = 200, p[1] = 100, p[2] = 50;
        }
    return img;
}

// GIF keeps one bit of alpha: < 128 becomes a transparent pixel, anything else opaque with its colour.
Rgba gif_view(const Image& src, std::uint32_t x, std::uint32_t y) {
    const Rgba p = pixel(src, x, y);
    // Colour is kept only for opaque pixels and alpha becomes 255, since the format holds nothing
    // between.
    return p[3] < 128 ? kClear : Rgba{p[0], p[1], p[2], 255};
}

TEST(GifEncode, FewColoursRoundTripExactlyThroughOurDecoder) {
    const Image src = few_colour_image();
    auto gif = gif_encode(src);
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_TRUE(gif_signature(bytes_of(*gif)));
    auto header = gif_header(bytes_of(*gif));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 9u);
    EXPECT_EQ(header->height, 7u);
    auto back = gif_decode(bytes_of(*gif), {});
    ASSERT_TRUE(back) << back.error();
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            ASSERT_EQ(pixel(*back, x, y), gif_view(src, x, y)) << x << "," << y;
}

TEST(GifEncode, ExactlyTwoHundredFiftySixColoursNeedNoQuantising) {
    // A 16 × 16 Rgb8 image of 256 pixels, all different because red equals the pixel index.
    Image src = *Image::create(16, 16, Layout::Rgb8);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Writes pixel i at offset i × 3, walking the image as one packed array.
        std::uint8_t* p = src.data() + i * 3;
        p[0] = std::uint8_t(i), p[1] = std::uint8_t(255 - i), p[2] = std::uint8_t(i * 7);
    }
    auto gif = gif_encode(src);
    ASSERT_TRUE(gif) << gif.error();
    auto back = gif_decode(bytes_of(*gif), {});
    ASSERT_TRUE(back) << back.error();
    auto expect = convert(src, Layout::Rgba8);
    // Any quantising or dithering would change at least one pixel here, so byte equality proves
    // none happened.
    EXPECT_TRUE(std::equal(back->bytes().begin(), back->bytes().end(), expect->bytes().begin()));
}

TEST(GifEncode, PillowReadsOurFilesWithTheSamePixels) {
    const auto python = pillow_python();
    if (!python) GTEST_SKIP() << "Pillow is not installed";
    test::TempDir dir;

    struct Case {
        const char* name;
        Image img;
    };
    std::vector<Case> cases;
    cases.push_back({"rgba_few", few_colour_image()});
    cases.push_back({"grey", test::pattern(13, 4, Layout::L8)});  // pattern of the grey layout: few levels
    cases.push_back({"la16", test::pattern(5, 5, Layout::La16)});
    for (auto& c : cases) {
        auto gif = gif_encode(c.img);
        ASSERT_TRUE(gif) << c.name << ": " << gif.error();
        // `dir / name` yields the file's path as a string.
        const std::string path = dir / (std::string(c.name) + ".gif");
        test::write_bytes(path, *gif);
        auto theirs = pillow_read(path);
        ASSERT_TRUE(theirs) << c.name;
        ASSERT_EQ(theirs->width, c.img.width());
        ASSERT_EQ(theirs->height, c.img.height());
        auto rgba = convert(c.img, Layout::Rgba8);
        ASSERT_TRUE(rgba);
        for (std::uint32_t y = 0; y < c.img.height(); ++y)
            for (std::uint32_t x = 0; x < c.img.width(); ++x) {
                const Rgba want = gif_view(*rgba, x, y);
                // Pillow's result is row-major RGBA, 4 bytes per pixel with no padding.
                const std::uint8_t* p = theirs->rgba.data() + (std::size_t{y} * c.img.width() + x) * 4;
                // Under transparency only alpha is compared, because the colour stored there need
                // not match.
                if (want[3] == 0) {
                    ASSERT_EQ(p[3], 0) << c.name << " at " << x << "," << y;
                } else {
                    ASSERT_EQ((Rgba{p[0], p[1], p[2], p[3]}), want) << c.name << " at " << x << "," << y;
                }
            }
    }
}

// A smooth photo-like picture with thousands of colours and a transparent corner.
Image photo_like(std::uint32_t w, std::uint32_t h) {
    Image img = *Image::create(w, h, Layout::Rgba8);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            // fx and fy run from 0 to 1 across the image, so w and h must be at least 2.
            const double fx = double(x) / (w - 1), fy = double(y) / (h - 1);
            p[0] = std::uint8_t(std::lround(255 * fx));
            p[1] = std::uint8_t(std::lround(255 * fy));
            // Blue is a sine wave over both axes, kept within 0..255.
            p[2] = std::uint8_t(std::lround(127.5 + 127.5 * std::sin(6.0 * fx + 4.0 * fy)));
            // A 6 × 6 transparent corner at the top left.
            p[3] = (x < 6 && y < 6) ? 0 : 255;
        }
    return img;
}

// Mean absolute error per sample, and the worst error of a 4x4 block average (what the eye sees of
// dithering).
struct Error {
    // `mean` is the average absolute difference per colour sample. `block` is the largest
    // difference between 4 × 4 block means.
    double mean = 0, block = 0;
};

// `b` must be Rgba8 data with the same size as `a`; alpha is ignored (c < 3).
Error compare(const Image& a, const std::uint8_t* b) {
    Error e;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t{y} * a.width() + x) * 4 + c;
                e.mean += std::abs(int(a.data()[i]) - int(b[i]));
                ++n;
            }
    // Divides by width × height × 3 samples.
    e.mean /= double(n);
    // Only whole 4 × 4 blocks count, and leftover rows and columns are dropped. 96 × 64 gives 24 ×
    // 16 blocks.
    for (std::uint32_t by = 0; by + 4 <= a.height(); by += 4)
        for (std::uint32_t bx = 0; bx + 4 <= a.width(); bx += 4)
            for (int c = 0; c < 3; ++c) {
                double sa = 0, sb = 0;
                for (std::uint32_t y = by; y < by + 4; ++y)
                    for (std::uint32_t x = bx; x < bx + 4; ++x) {
                        const std::size_t i = (std::size_t{y} * a.width() + x) * 4 + c;
                        sa += a.data()[i], sb += b[i];
                    }
                // The difference of two block sums divided by 16 is the difference of the block
                // means, maximised over blocks and channels.
                e.block = std::max(e.block, std::abs(sa - sb) / 16);
            }
    return e;
}

TEST(GifEncode, PhotoLikeImageIsQuantisedCloselyAndKeepsTransparency) {
    Image src = photo_like(96, 64);
    auto gif = gif_encode(src);
    ASSERT_TRUE(gif) << gif.error();
    auto back = gif_decode(bytes_of(*gif), {});
    ASSERT_TRUE(back) << back.error();
    // The corner must come back transparent. Its bytes are then replaced by the source so they do
    // not count as colour error.
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            ASSERT_EQ(pixel(*back, x, y)[3], 0);
            // Compare colours only where the source is opaque.
            std::memcpy(back->row(y) + x * 4, src.row(y) + x * 4, 4);
        }
    const Error e = compare(src, back->data());
    // For scale: Pillow's median cut with the same dithering scores 5.4 and 22.7 on this picture.
    EXPECT_LT(e.mean, 6.5);
    // Both bounds must hold, so a low average cannot hide visible banding in one block.
    EXPECT_LT(e.block, 12.0);

    const auto python = pillow_python();
    if (!python) GTEST_SKIP() << "Pillow is not installed";
    test::TempDir dir;
    test::write_bytes(dir / "photo.gif", *gif);
    auto theirs = pillow_read(dir / "photo.gif");
    ASSERT_TRUE(theirs);
    // Pillow must return the same number of RGBA bytes as this decoder.
    ASSERT_EQ(theirs->rgba.size(), back->byte_size());
    // Pixel (0, 0) is inside the transparent corner, and pixel (10, 10) is outside it and must be
    // opaque.
    EXPECT_EQ(theirs->rgba[3], 0);
    EXPECT_EQ(theirs->rgba[(10 * 96 + 10) * 4 + 3], 255);
    // Copies six source pixels, 24 bytes, into each of the first six rows of Pillow's output to
    // neutralise the corner.
    for (std::uint32_t y = 0; y < 6; ++y) std::memcpy(theirs->rgba.data() + y * 96 * 4, src.row(y), 6 * 4);
    const Error t = compare(src, theirs->rgba.data());
    EXPECT_LT(t.mean, 6.5);
    EXPECT_LT(t.block, 12.0);
}

TEST(GifEncode, RejectsSidesAboveTheFormatLimit) {
    // A side of 65536 is refused in either direction, and the message must name 65535.
    for (auto [w, h] : {std::pair{65536u, 1u}, std::pair{1u, 65536u}}) {
        Image img = *Image::create_zeroed(w, h, Layout::L8);
        auto r = gif_encode(img);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("65535"), std::string::npos) << r.error();
    }
    // Exactly 65535 is accepted: the bound is inclusive.
    Image edge = *Image::create_zeroed(65535, 1, Layout::L8);
    EXPECT_TRUE(gif_encode(edge));
}

}  // namespace
}  // namespace vellumo
