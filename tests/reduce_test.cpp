/*
 * Tests the reduce operation from start to finish. The first group covers how a ReduceTask turns
 * into a target size, a quality and an output format, and how the WebP and PDF encoders behave on
 * their own. The second group covers what reduce_job, reduce_task, reduce_one, run_bulk,
 * estimate_reduce and reduce_to_pdf write to disk. Outside tools read the written files
 * independently: Pillow through a system Python, poppler's pdfinfo, pdfimages, pdftoppm and
 * pdftocairo, qpdf, and ImageMagick's convert. When a tool is absent, REQUIRE_TOOL skips the rest
 * of that test, but the checks that ran before it still count. The job tests work inside a TempDir
 * and check the folder's contents as well as the result, so a failing job must leave no stray file
 * behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/resize.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/reduce.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::fixture;
using test::read_bytes;
using test::TempDir;
using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// NaN and the two infinities go into resize_pct to pin how reduce_target_size treats percents that
// are not finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The largest uint32_t, 2^32 - 1. Oversized targets are expected to saturate to this value, and it
// is also the widest width a task can ask for.
constexpr std::uint32_t kMax = 4294967295u;

// ---- helpers: outside tools as independent readers ----

std::string shell_quote(const std::string& s) {
    // Wraps s in single quotes. Each quote inside s becomes '\'' (close, escaped quote, reopen),
    // so a path such as it's.png reaches the shell as the single word 'it'\''s.png'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command; nullopt when it fails.
std::optional<std::string> run(const std::string& cmd) {
    // popen runs the command through the shell. stderr is thrown away so tool warnings never mix
    // into the output the tests parse.
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A nonzero exit status throws away everything read so far, so callers see a tool that printed
    // something and then failed as a plain failure.
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

// The shell's command -v succeeds only when the tool is found on PATH; its output is silenced and
// only the exit status is used.
bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A Python that has Pillow (Debian's python3-pil lives with /usr/bin/python3, which a user-level python3 may
// hide).
const std::string& pil_python() {
    // Computed once per process. The fixed interpreter path is tried first, then whatever python3
    // is on PATH, and the first one that can import PIL wins. An empty string means no Pillow was
    // found, and that is what the REQUIRE_TOOL checks test with empty().
    static const std::string py = [] {
        for (const char* c : {"/usr/bin/python3", "python3"})
            if (std::system((std::string(c) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0)
                return std::string(c);
        return std::string();
    }();
    return py;
}

// Runs a Pillow snippet with the file path as sys.argv[1]; answers its output.
std::optional<std::string> pil(const std::string& script, const std::string& path) {
    // Prefixes the snippet with imports of sys and Image so snippets can use both directly. The
    // whole program is shell-quoted as one argument, so its newlines survive, and the path is
    // quoted separately so spaces survive.
    return run(pil_python() + " -c " + shell_quote("import sys\nfrom PIL import Image\n" + script) + " " +
               shell_quote(path));
}

// Expands to a bare if statement, so it must stand as a whole statement and never directly before
// an else. GTEST_SKIP returns from the test, so only the checks after it are skipped.
#define REQUIRE_TOOL(cond, name) \
    if (!(cond)) GTEST_SKIP() << name << " is not installed"

// Byte comparisons: chars above 0x7f compare as the bytes they are.
bool same_byte(std::uint8_t a, char b) {
    // Casting b to unsigned char lets a literal byte such as "\xFF" match 255. Where char is
    // signed, comparing the raw char would never match any byte above 0x7f.
    return a == static_cast<unsigned char>(b);
}

// The length check comes first, so a buffer shorter than the prefix answers false instead of
// reading past its end.
bool starts_with(const std::vector<std::uint8_t>& b, std::string_view s) {
    return b.size() >= s.size() &&
           std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(s.size()), s.begin(), same_byte);
}

// Looks anywhere in b, not only at the start. An empty s matches at the first position, so it
// answers true.
bool contains(const std::vector<std::uint8_t>& b, std::string_view s) {
    return std::search(b.begin(), b.end(), s.begin(), s.end(), same_byte) != b.end();
}

// Width, height, bit depth and colour type straight from a PNG's IHDR.
struct PngHead {
    // These defaults stay in place when png_head rejects the bytes. No test expects a zero size or
    // colour type -1, so a failed parse always fails the comparison.
    std::uint32_t w = 0, h = 0;
    int depth = 0, color_type = -1;
};
// Reads fixed offsets after the 8-byte signature. The first chunk's length and type take bytes 8
// to 15, then come the width at 16, the height at 20, the bit depth at 24 and the colour type at
// 25. The 33-byte minimum is 8 signature + 4 length + 4 type + 13 data + 4 CRC.
PngHead png_head(const std::vector<std::uint8_t>& b) {
    PngHead r;
    if (b.size() < 33 || !starts_with(b, "\x89PNG\r\n\x1a\n")) return r;
    // Big-endian read of four bytes: 00 00 03 E8 gives 0x3E8 = 1000.
    auto be32 = [&](std::size_t i) {
        return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 |
               b[i + 3];
    };
    r.w = be32(16);
    r.h = be32(20);
    r.depth = b[24];
    r.color_type = b[25];
    return r;
}

// Only the names of the folder's direct entries, sorted so they compare against a fixed list.
// Subfolders appear by name, but their contents do not.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets only the source, save path and format. Every other field keeps ReduceTask's default, and
// each test sets just the fields it varies.
ReduceTask make_task(const std::string& src, const std::string& save, const std::string& format) {
    ReduceTask t;
    t.src_path = src;
    t.save_path = save;
    t.output_format = format;
    return t;
}

// Gives a test its own copy to overwrite or rename. copy_file with default options reports an
// error if dest already exists, so each name may be used once per TempDir.
std::string copy_into(const TempDir& dir, const std::string& fixture_name, const std::string& as) {
    const std::string dest = dir / as;
    std::filesystem::copy_file(fixture("reduce/" + fixture_name), dest);
    return dest;
}

// ---- target size ----

struct SizeCase {
    // Label; percent; requested width and height; keep_ratio; source width and height; expected
    // target, where nullopt means the job keeps the source size.
    const char* what;
    float pct;
    std::uint32_t rw, rh;
    bool keep;
    std::uint32_t w, h;
    Size want;
};

TEST(ReduceTargetSize, Table) {
    // A nonzero percent scales both sides by (100 + pct) / 100 and wins over width and height;
    // halves round away from zero, so 33 % on 3 gives 3.99 → 4 and -50 % on 1001 gives 500.5 →
    // 501. With keep_ratio the height is width * H / W, multiplied before dividing, so 25 * 15 / 6
    // = 62.5 → 63. A height alone never resizes, and every result is clamped to 1..kMax.
    const SizeCase cases[] = {
        {"-90 % on 1000x500", -90, 0, 0, true, 1000, 500, std::pair{100u, 50u}},
        {"33 % on 3x3 rounds 3.99 up", 33, 0, 0, true, 3, 3, std::pair{4u, 4u}},
        {"-100 %", -100, 0, 0, true, 640, 480, std::pair{1u, 1u}},
        {"below -100 % is still 1x1", -250, 0, 0, true, 640, 480, std::pair{1u, 1u}},
        {"+100 % doubles", 100, 0, 0, true, 3, 2, std::pair{6u, 4u}},
        {"halves go away from zero", -50, 0, 0, true, 1001, 999, std::pair{501u, 500u}},
        {"15 % on 50 is 57.5 in floats", 15, 0, 0, true, 50, 90, std::pair{58u, 104u}},
        {"7.7 % on 500 is 538.5 in floats", 7.7f, 0, 0, true, 500, 500, std::pair{539u, 539u}},
        {"percent wins over width", 10, 300, 0, true, 1000, 500, std::pair{1100u, 550u}},
        {"percent wins over width and height", 10, 300, 200, false, 1000, 500, std::pair{1100u, 550u}},
        {"kept ratio", 0, 400, 0, true, 1000, 750, std::pair{400u, 300u}},
        {"kept ratio rounds 1.333 down", 0, 2, 0, true, 3, 2, std::pair{2u, 1u}},
        {"kept ratio multiplies first", 0, 25, 0, true, 6, 15, std::pair{25u, 63u}},
        {"kept ratio ignores resize_h", 0, 400, 123, true, 1000, 750, std::pair{400u, 300u}},
        {"kept ratio never below 1", 0, 1, 0, true, 1000, 2, std::pair{1u, 1u}},
        {"free ratio, height 0 keeps H", 0, 800, 0, false, 1000, 750, std::pair{800u, 750u}},
        {"free ratio", 0, 800, 123, false, 1000, 750, std::pair{800u, 123u}},
        {"height alone never resizes", 0, 0, 500, true, 1000, 750, std::nullopt},
        {"height alone never resizes (free)", 0, 0, 500, false, 1000, 750, std::nullopt},
        {"nothing set", 0, 0, 0, false, 1000, 750, std::nullopt},
        {"same size is still a target", 0, 1000, 750, false, 1000, 750, std::pair{1000u, 750u}},
        {"widest target", 0, kMax, kMax, false, 10, 10, std::pair{kMax, kMax}},
        {"NaN", kNaN, 0, 0, true, 1000, 500, std::pair{1u, 1u}},
        {"+inf saturates", kInf, 0, 0, true, 1000, 500, std::pair{kMax, kMax}},
        {"-inf", -kInf, 0, 0, true, 1000, 500, std::pair{1u, 1u}},
        {"1e30 saturates", 1e30f, 0, 0, true, 1000, 500, std::pair{kMax, kMax}},
        {"-1e30", -1e30f, 0, 0, true, 1000, 500, std::pair{1u, 1u}},
        {"kept ratio beyond 32 bits saturates", 0, kMax, 0, true, 1, 1000, std::pair{kMax, kMax}},
    };
    // A fresh task for each row, so no field set by an earlier row leaks into the next. The label
    // names the failing row.
    for (const auto& c : cases) {
        ReduceTask t;
        t.resize_pct = c.pct;
        t.resize_w = c.rw;
        t.resize_h = c.rh;
        t.keep_ratio = c.keep;
        EXPECT_EQ(reduce_target_size(t, c.w, c.h), c.want) << c.what;
    }
}

// The photographer's modes: the long edge first, and never enlarging.
TEST(ReduceTargetSize, LongEdgeAndShrinkOnly) {
    // long_edge sets the longer side and scales the other in proportion, rounded to nearest: 3001
    // x 2000 to 1000 gives 2000 * 1000 / 3001 = 666.4 → 666. It overrides percent and free sizes,
    // and 0 turns it off. shrink_only answers nullopt when the result would not be smaller; in a
    // free box each side is capped on its own, so 800 x 240 on 640 x 480 gives 640 x 240.
    const struct {
        const char* what;
        std::uint32_t long_edge;
        bool shrink_only;
        float pct;
        std::uint32_t rw, rh;
        bool keep;
        std::uint32_t w, h;
        Size want;
    } cases[] = {
        {"landscape to 2048", 2048, false, 0, 0, 0, true, 4000, 3000, std::pair{2048u, 1536u}},
        {"portrait to 2048", 2048, false, 0, 0, 0, true, 3000, 4000, std::pair{1536u, 2048u}},
        {"square", 100, false, 0, 0, 0, true, 640, 640, std::pair{100u, 100u}},
        {"rounds to nearest", 1000, false, 0, 0, 0, true, 3001, 2000, std::pair{1000u, 666u}},
        {"thin strip keeps 1 px", 100, false, 0, 0, 0, true, 100000, 3, std::pair{100u, 1u}},
        {"enlarges without shrink_only", 2048, false, 0, 0, 0, true, 1024, 768, std::pair{2048u, 1536u}},
        {"wins over percent", 500, false, -90, 0, 0, true, 1000, 500, std::pair{500u, 250u}},
        {"wins over free width and height", 500, false, 0, 300, 20, false, 1000, 500, std::pair{500u, 250u}},
        {"0 leaves the other fields", 0, false, -50, 0, 0, true, 1000, 500, std::pair{500u, 250u}},
        {"shrink_only shrinks", 2048, true, 0, 0, 0, true, 4000, 3000, std::pair{2048u, 1536u}},
        {"shrink_only keeps a smaller photo", 2048, true, 0, 0, 0, true, 1024, 768, std::nullopt},
        {"shrink_only keeps the same size", 1024, true, 0, 0, 0, true, 1024, 768, std::nullopt},
        {"shrink_only and +50 %", 0, true, 50, 0, 0, true, 640, 480, std::nullopt},
        {"shrink_only and -50 %", 0, true, -50, 0, 0, true, 640, 480, std::pair{320u, 240u}},
        {"shrink_only, kept ratio wider", 0, true, 0, 800, 0, true, 640, 480, std::nullopt},
        {"shrink_only, kept ratio narrower", 0, true, 0, 320, 0, true, 640, 480, std::pair{320u, 240u}},
        {"shrink_only, free box holding the photo", 0, true, 0, 800, 600, false, 640, 480, std::nullopt},
        {"shrink_only, free box one side smaller", 0, true, 0, 800, 240, false, 640, 480,
         std::pair{640u, 240u}},
        {"shrink_only, nothing asked", 0, true, 0, 0, 0, true, 640, 480, std::nullopt},
    };
    // Same fresh-task pattern as the table above, with long_edge and shrink_only also set.
    for (const auto& c : cases) {
        ReduceTask t;
        t.long_edge = c.long_edge;
        t.shrink_only = c.shrink_only;
        t.resize_pct = c.pct;
        t.resize_w = c.rw;
        t.resize_h = c.rh;
        t.keep_ratio = c.keep;
        EXPECT_EQ(reduce_target_size(t, c.w, c.h), c.want) << c.what;
    }
}

TEST(ReduceQuality, Table) {
    // These pairs fit 95 - pct with a floor of 1: 20 gives 75, 90 gives 5, 93 gives 2, and 94 or
    // anything above, up to kMax, gives 1 with no wraparound.
    const std::pair<std::uint32_t, int> cases[] = {{0, 95}, {20, 75}, {50, 45}, {90, 5},   {93, 2},
                                                   {94, 1}, {95, 1},  {96, 1},  {1000, 1}, {kMax, 1}};
    for (auto [pct, q] : cases) EXPECT_EQ(reduce_quality(pct), q) << pct;
}

TEST(ReduceEffectiveFormat, Table) {
    // Only the exact lower-case "original" takes the source's extension. It uses the last dot of
    // the file name and lower-cases the result. No dot, a single leading dot, or bytes that are
    // not UTF-8 fall back to jpg. Any other format string is lower-cased with full Unicode rules,
    // so one letter may become two, and nothing is trimmed.
    const struct {
        const char* format;
        const char* src;
        const char* want;
    } cases[] = {
        {"original", "/pics/photo.JPG", "jpg"},
        {"original", "/pics/scan.png", "png"},
        {"original", "/pics/noext", "jpg"},
        {"original", "/pics/.hidden", "jpg"},        // the only dot starts the name
        {"original", "/pics/v1.2/noext", "jpg"},     // a dot in a folder name does not count
        {"original", "/pics/archive.tar.GZ", "gz"},  // the last dot decides
        {"original", "/pics/bad.\xff\xfe", "jpg"},   // not UTF-8
        {"original", "/pics/IMG.ÉXT", "éxt"},
        {"Original", "/pics/photo.JPG", "original"},  // not the special value: lower-cased only
        {"ORIGINAL", "/pics/photo.JPG", "original"},
        {"original ", "/pics/photo.JPG", "original "},
        {"JPEG", "/pics/a.png", "jpeg"},
        {"jpg", "/pics/a.png", "jpg"},
        {"WebP", "/pics/a.png", "webp"},
        {"\xC4\xB0WEBP", "/pics/a.png", "i\xCC\x87webp"},  // İ lowers to i + combining dot
        {"STRA\xE1\xBA\x9E"
         "E",
         "/pics/a.png",
         "stra\xC3\x9F"
         "e"},  // capital ẞ to ß
        {"", "/pics/a.png", ""},
    };
    // The save path plays no part in effective_format, so every row uses the same one.
    for (const auto& c : cases) {
        ReduceTask t = make_task(c.src, "/out/x", c.format);
        EXPECT_EQ(effective_format(t), c.want) << c.format << " on " << c.src;
    }
}

// ---- encoders ----

// Left half fully transparent with a stored colour, right half opaque.
Image half_transparent(std::uint32_t w, std::uint32_t h) {
    // Rgba8 holds four bytes per pixel, so pixel x starts at 4 * x in its row. The transparent
    // half stores a dark red under alpha 0, so later checks can tell whether the stored colour
    // leaks through.
    Image img = *Image::create(w, h, Layout::Rgba8);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            // Integer division puts the middle column of an odd width in the right half.
            const bool left = x < w / 2;
            p[0] = left ? 200 : 20;
            p[1] = left ? 30 : 120;
            p[2] = left ? 60 : 220;
            p[3] = left ? 0 : 255;
        }
    return img;
}

TEST(ReduceWebp, LossyWithAlphaKeepsTransparency) {
    // A lossy file with alpha must use the extended container: a VP8X header, an ALPH chunk and a
    // lossy "VP8 " chunk, with no lossless VP8L chunk.
    auto bytes = codecs::webp_encode_lossy(half_transparent(64, 32), 75);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(starts_with(*bytes, "RIFF"));
    EXPECT_TRUE(contains(*bytes, "WEBPVP8X"));
    EXPECT_TRUE(contains(*bytes, "ALPH"));
    EXPECT_TRUE(contains(*bytes, "VP8 "));  // lossy bitstream
    EXPECT_FALSE(contains(*bytes, "VP8L"));

    REQUIRE_TOOL(!pil_python().empty(), "Pillow");
    TempDir dir;
    test::write_bytes(dir / "a.webp", *bytes);
    // The first printed line is the format, the mode and the size tuple. The second line is the
    // alpha at (5, 10) in the transparent half, then the whole pixel at (50, 10) in the opaque
    // half.
    auto out =
        pil("im = Image.open(sys.argv[1]); print(im.format, im.mode, im.size);"
            "print(im.getpixel((5, 10))[3], im.getpixel((50, 10)))",
            dir / "a.webp");
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    std::string fmt, mode, size_line;
    in >> fmt >> mode;
    EXPECT_EQ(fmt, "WEBP");
    EXPECT_EQ(mode, "RGBA");
    // getline takes the rest of the first line, including the space print puts before the tuple,
    // which is why the expected text starts with a space.
    std::getline(in, size_line);
    EXPECT_EQ(size_line, " (64, 32)");
    int left_alpha = -1, r = -1, g = -1, b = -1, a = -1;
    char c;
    in >> left_alpha >> c >> r >> c >> g >> c >> b >> c >> a;
    EXPECT_EQ(left_alpha, 0);
    EXPECT_EQ(a, 255);
    // Lossy coding shifts colours a little. A tolerance of 12 allows for that and still tells this
    // blue from the red stored under the transparent half.
    EXPECT_NEAR(r, 20, 12);
    EXPECT_NEAR(g, 120, 12);
    EXPECT_NEAR(b, 220, 12);
}

TEST(ReduceWebp, QualityReachesTheEncoder) {
    // The same pixels coded at quality 5 and at 95. The low-quality file must be under half the
    // size of the high one, which shows the quality argument reaches the encoder.
    const Image img = test::pattern(128, 128, Layout::Rgba8);
    auto low = codecs::webp_encode_lossy(*img.clone(), 5);
    auto high = codecs::webp_encode_lossy(*img.clone(), 95);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size() * 2, high->size());
}

TEST(ReduceWebp, Failures) {
    // WebP limits each side to 16383 pixels: 16384 fails with a message naming that limit, and
    // 16383 succeeds.
    auto wide = codecs::webp_encode_lossy(*Image::create_zeroed(16384, 1, Layout::Rgba8), 50);
    ASSERT_FALSE(wide);
    EXPECT_NE(wide.error().find("16383"), std::string::npos) << wide.error();
    EXPECT_TRUE(codecs::webp_encode_lossy(*Image::create_zeroed(16383, 1, Layout::Rgba8), 50));
    // A grey L8 image and a 16-bit Rgb16 image are both refused rather than converted.
    EXPECT_FALSE(codecs::webp_encode_lossy(test::pattern(4, 4, Layout::L8), 50));
    EXPECT_FALSE(codecs::webp_encode_lossy(test::pattern(4, 4, Layout::Rgb16), 50));
}

// RGB takes the encoder's quicker way in; an opaque picture must come out the same either way.
TEST(ReduceWebp, RgbAndOpaqueRgbaGiveTheSameFile) {
    const Image rgb = test::pattern(97, 61, Layout::Rgb8);
    // The same picture as Rgba8 with every pixel opaque, to compare against the direct RGB input.
    auto rgba = convert(*rgb.clone(), Layout::Rgba8);
    ASSERT_TRUE(rgba);
    auto from_rgb = codecs::webp_encode_lossy(*rgb.clone(), 75);
    auto from_rgba = codecs::webp_encode_lossy(std::move(*rgba), 75);
    ASSERT_TRUE(from_rgb && from_rgba);
    // The files must be identical byte for byte, and neither may carry an ALPH chunk.
    EXPECT_TRUE(*from_rgb == *from_rgba);
    EXPECT_FALSE(contains(*from_rgb, "ALPH"));
}

// The values printed by pdfinfo, by key.
std::string pdfinfo_value(const std::string& info, const std::string& key) {
    // pdfinfo prints "Key:" padded with spaces. rfind at position 0 is a prefix test, and only the
    // leading spaces of the value are stripped. "<missing>" never equals a real value, so an
    // absent key fails its comparison visibly.
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) {
            auto v = line.substr(key.size() + 1);
            v.erase(0, v.find_first_not_of(' '));
            return v;
        }
    return "<missing>";
}

// Page renderings at 72 dpi: RGB samples and their size. Two poppler back ends: cairo draws an image at 1:1
// sample for sample; Splash (pdftoppm) interpolates bilinearly every image flagged /Interpolate, at any
// scale, so its pixels are exact only where the neighbourhood is flat.
struct Rendering {
    // rgb holds w * h * 3 bytes, rows top to bottom with no padding; both readers below reject any
    // other length.
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
};

std::optional<Rendering> render_splash(const std::string& pdf, const TempDir& dir) {
    // -singlefile makes pdftoppm write exactly <prefix>.ppm instead of numbered page files.
    if (!run("pdftoppm -r 72 -singlefile " + shell_quote(pdf) + " " + shell_quote(dir / "splash")))
        return std::nullopt;
    auto ppm = read_bytes(dir / "splash.ppm");
    // Only the first 64 bytes are parsed as text, which is enough for the P6 magic, the two sizes
    // and maxval.
    std::string head(ppm.begin(), ppm.begin() + std::min<std::size_t>(ppm.size(), 64));
    std::istringstream in(head);
    std::string magic;
    unsigned maxval = 0;
    Rendering r;
    in >> magic >> r.w >> r.h >> maxval;
    if (magic != "P6" || maxval != 255) return std::nullopt;
    // tellg points just past maxval. The + 1 skips the single whitespace byte that ends a binary
    // PPM header, so start is the first sample.
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    // An exact length check: any extra or missing bytes mean the header was misread, and the
    // rendering is refused.
    if (ppm.size() != start + std::size_t{r.w} * r.h * 3) return std::nullopt;
    r.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
    return r;
}

std::optional<Rendering> render_cairo(const std::string& pdf, const TempDir& dir) {
    // pdftocairo writes cairo.png. Pillow then prints its size and dumps the raw RGB bytes to a
    // side file, so the test reads samples without decoding PNG itself.
    if (!run("pdftocairo -r 72 -singlefile -png " + shell_quote(pdf) + " " + shell_quote(dir / "cairo")))
        return std::nullopt;
    auto dump =
        pil("im = Image.open(sys.argv[1]).convert('RGB'); print(*im.size)\n"
            "open(sys.argv[1] + '.rgb', 'wb').write(im.tobytes())",
            dir / "cairo.png");
    if (!dump) return std::nullopt;
    Rendering r;
    // The first two numbers Pillow printed are the width and height.
    std::istringstream(*dump) >> r.w >> r.h;
    r.rgb = read_bytes(dir / "cairo.png.rgb");
    if (r.rgb.size() != std::size_t{r.w} * r.h * 3) return std::nullopt;
    return r;
}

// Pixels of `img` (8-bit RGB) whose 3 x 3 neighbourhood is one colour, compared with a rendering; answers the
// number that differ and how many were compared.
std::pair<std::size_t, std::size_t> flat_pixel_mismatches(const Image& img, const Rendering& r) {
    std::size_t bad = 0, compared = 0;
    // Signed 64-bit coordinates, so x + dx can be -1 before clamping instead of wrapping as
    // unsigned arithmetic would.
    const auto w = static_cast<std::int64_t>(img.width()), h = static_cast<std::int64_t>(img.height());
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = img.row(static_cast<std::uint32_t>(y)) + 3 * x;
            // A pixel counts only if all nine pixels of its 3 x 3 neighbourhood match it, so
            // interpolating between neighbours cannot change it. A difference there is a real
            // error and not blur.
            bool flat = true;
            for (std::int64_t dy = -1; dy <= 1 && flat; ++dy)
                for (std::int64_t dx = -1; dx <= 1 && flat; ++dx) {
                    // Clamping repeats the edge pixels, so a border pixel whose in-image
                    // neighbours match still counts as flat.
                    const std::int64_t nx = std::clamp<std::int64_t>(x + dx, 0, w - 1);
                    const std::int64_t ny = std::clamp<std::int64_t>(y + dy, 0, h - 1);
                    flat = std::equal(p, p + 3, img.row(static_cast<std::uint32_t>(ny)) + 3 * nx);
                }
            if (!flat) continue;
            ++compared;
            // The rendering is indexed as packed rows of width w, so callers check its size before
            // calling.
            if (!std::equal(p, p + 3, r.rgb.data() + 3 * (y * w + x))) ++bad;
        }
    return {bad, compared};
}

TEST(ReducePdf, OnePageOnePointPerPixel) {
    // One point per pixel: the 800 x 600 image must make an 800 x 600 pt page.
    const Image img = test::pattern(800, 600, Layout::Rgb8);
    auto bytes = codecs::pdf_encode(img);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(starts_with(*bytes, "%PDF-1.3"));
    // Objects and the page content are stored uncompressed (no object streams at 1.3): the layer shows.
    EXPECT_TRUE(contains(*bytes, "/OCProperties"));
    EXPECT_TRUE(contains(*bytes, "/Type /OCG"));
    EXPECT_TRUE(contains(*bytes, "(Layer 1)"));
    EXPECT_TRUE(contains(*bytes, "/OC /MC0 BDC"));
    // The cm matrix scales the unit square to 800 x 600 at the origin, and Do then paints Im0 over
    // the whole page.
    EXPECT_TRUE(contains(*bytes, "800 0 0 600 0 0 cm\n/Im0 Do"));
    EXPECT_TRUE(contains(*bytes, "/MediaBox [ 0 0 800 600 ]"));
    EXPECT_TRUE(contains(*bytes, "/Trapped /False"));
    EXPECT_TRUE(contains(*bytes, "/Filter /FlateDecode"));

    REQUIRE_TOOL(have("pdfinfo") && have("pdfimages"), "poppler-utils");
    TempDir dir;
    const std::string path = dir / "a.pdf";
    test::write_bytes(path, *bytes);

    auto info = run("pdfinfo " + shell_quote(path));
    ASSERT_TRUE(info);
    EXPECT_EQ(pdfinfo_value(*info, "PDF version"), "1.3");
    EXPECT_EQ(pdfinfo_value(*info, "Title"), "Image");
    EXPECT_EQ(pdfinfo_value(*info, "Pages"), "1");
    EXPECT_EQ(pdfinfo_value(*info, "Page size"), "800 x 600 pts");

    // page num type width height color comp bpc enc interp ...
    auto list = run("pdfimages -list " + shell_quote(path));
    ASSERT_TRUE(list);
    std::istringstream rows(*list);
    std::string line;
    std::vector<std::string> images;
    int n = 0;
    // pdfimages -list prints a header line and a rule line first. n skips those two, and every
    // later non-empty line is one image.
    while (std::getline(rows, line))
        if (++n > 2 && !line.empty()) images.push_back(line);
    ASSERT_EQ(images.size(), 1u) << *list;
    std::istringstream cols(images[0]);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id, xppi, yppi;
    cols >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id >>
        xppi >> yppi;
    EXPECT_EQ(type, "image");
    EXPECT_EQ(width, "800");
    EXPECT_EQ(height, "600");
    EXPECT_EQ(color, "rgb");
    EXPECT_EQ(comp, "3");
    EXPECT_EQ(bpc, "8");
    EXPECT_EQ(enc, "image");  // Flate: lossless samples
    EXPECT_EQ(interp, "yes");
    // 800 samples over 800 pt, which is 800 / 72 inches, gives 72 ppi in each direction: one
    // sample per point.
    EXPECT_EQ(xppi, "72");
    EXPECT_EQ(yppi, "72");

    // Every sample at its place: the page at 72 dpi is the image itself.
    REQUIRE_TOOL(have("pdftocairo") && !pil_python().empty(), "pdftocairo or Pillow");
    auto cairo = render_cairo(path, dir);
    ASSERT_TRUE(cairo);
    ASSERT_EQ(cairo->w, 800u);
    ASSERT_EQ(cairo->h, 600u);
    // cairo draws the image sample for sample at 72 dpi, so every byte of the page must equal the
    // source with no tolerance.
    EXPECT_TRUE(std::equal(img.bytes().begin(), img.bytes().end(), cairo->rgb.begin()))
        << "rendered page differs";
}

TEST(ReducePdf, SplashRendersFlatAreasExactly) {
    REQUIRE_TOOL(have("pdftoppm"), "poppler-utils");
    // 16 x 16 blocks of distinct colours.
    Image img = *Image::create(800, 600, Layout::Rgb8);
    for (std::uint32_t y = 0; y < 600; ++y)
        for (std::uint32_t x = 0; x < 800; ++x) {
            std::uint8_t* p = img.row(y) + 3 * x;
            // Each 16 x 16 block gets one colour. Red steps by 5 per block column, green by 7 per
            // block row, and blue mixes both, so neighbouring blocks differ.
            p[0] = static_cast<std::uint8_t>((x / 16) * 5);
            p[1] = static_cast<std::uint8_t>((y / 16) * 7);
            p[2] = static_cast<std::uint8_t>(((x / 16) ^ (y / 16)) * 3);
        }
    auto bytes = codecs::pdf_encode(img);
    ASSERT_TRUE(bytes) << bytes.error();
    TempDir dir;
    test::write_bytes(dir / "b.pdf", *bytes);
    auto splash = render_splash(dir / "b.pdf", dir);
    ASSERT_TRUE(splash);
    ASSERT_EQ(splash->w, 800u);
    ASSERT_EQ(splash->h, 600u);
    // Block interiors are flat, and only the seams between blocks drop out. In a 16 x 16 block the
    // 14 x 14 interior is 196 / 256 ≈ 77 %, which is why more than three quarters of the pixels
    // are expected to be compared.
    const auto [bad, compared] = flat_pixel_mismatches(img, *splash);
    EXPECT_GT(compared, 800u * 600u * 3 / 4);
    EXPECT_EQ(bad, 0u);
}

TEST(ReducePdf, OddSizesAndLayouts) {
    // The PDF encoder refuses an Rgba8 image rather than flattening it.
    EXPECT_FALSE(codecs::pdf_encode(test::pattern(4, 4, Layout::Rgba8)));
    REQUIRE_TOOL(have("pdfinfo"), "poppler-utils");
    // Without pdftocairo and Pillow, only the page sizes are checked.
    const bool cairo = have("pdftocairo") && !pil_python().empty();
    TempDir dir;
    // 21 x 13 px come back from millimetres as 20.999998 x 13.000001 pt: the page and the image use the same
    // figures, so the image still covers the page. poppler rounds a page side up to whole pixels, so such a
    // page may render one extra row or column holding the last millionth of a point; the pixels before it are
    // exact.
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{3u, 1001u}, std::pair{21u, 13u}}) {
        const Image img = test::pattern(w, h, Layout::Rgb8);
        auto bytes = codecs::pdf_encode(img);
        ASSERT_TRUE(bytes) << bytes.error();
        test::write_bytes(dir / "p.pdf", *bytes);
        auto info = run("pdfinfo " + shell_quote(dir / "p.pdf"));
        ASSERT_TRUE(info);
        EXPECT_EQ(pdfinfo_value(*info, "Page size"), std::to_string(w) + " x " + std::to_string(h) + " pts");
        if (!cairo) continue;
        auto page = render_cairo(dir / "p.pdf", dir);
        ASSERT_TRUE(page);
        // The page may be one pixel wider or taller, as the comment above explains. Each source
        // row is compared against the rendering, using the rendering's own width as the row
        // stride.
        ASSERT_TRUE(page->w == w || page->w == w + 1) << page->w;
        ASSERT_TRUE(page->h == h || page->h == h + 1) << page->h;
        for (std::uint32_t y = 0; y < h; ++y)
            EXPECT_TRUE(std::equal(img.row(y), img.row(y) + img.row_bytes(),
                                   page->rgb.data() + std::size_t{y} * page->w * 3))
                << w << "x" << h << " row " << y;
    }
}

// ---- the job: loading, sizing, dispatch, writing ----

TEST(ReduceJob, WritesTheTargetSize) {
    const struct {
        const char* what;
        const char* src;
        float pct;
        std::uint32_t rw, rh;
        bool keep;
        std::uint32_t want_w, want_h;
    } cases[] = {
        {"-90 %", "wide_1000x500.png", -90, 0, 0, true, 100, 50},
        {"kept ratio", "wide_1000x500.png", 0, 400, 0, true, 400, 200},
        {"free ratio", "scan.png", 0, 80, 0, false, 80, 30},
        {"enlarging", "scan.png", 50, 0, 0, true, 60, 45},
        {"height alone", "scan.png", 0, 0, 500, true, 40, 30},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ReduceTask t = make_task(fixture(std::string("reduce/") + c.src), dir / "out.png", "png");
        t.resize_pct = c.pct;
        t.resize_w = c.rw;
        t.resize_h = c.rh;
        t.keep_ratio = c.keep;
        // On success reduce_job answers the path it wrote, which here is the save path itself.
        auto written = reduce_job(t, Existing::Replace);
        ASSERT_TRUE(written) << c.what << ": " << written.error();
        EXPECT_EQ(*written, dir / "out.png");
        const PngHead head = png_head(read_bytes(*written));
        EXPECT_EQ(head.w, c.want_w) << c.what;
        EXPECT_EQ(head.h, c.want_h) << c.what;
    }
}

// A JPEG source is read row by row into the resampler; the result must be what resizing the whole decoded
// photo gives (checked through lossless PNG output), with and without a resize.
TEST(ReduceJob, JpegSourceStreamedGivesTheWholeImageResult) {
    TempDir dir;
    const std::string src = dir / "photo.jpg";
    // Writes a JPEG from a pattern and then decodes it whole once. That decoded image is the
    // reference each case resizes.
    ASSERT_TRUE(save_image(test::pattern(613, 419, Layout::Rgb8), "x.jpg", src));
    auto decoded = open_image(src);
    ASSERT_TRUE(decoded);
    struct Case {
        float pct;
        std::uint32_t rw, rh;
        bool keep;
    };
    const Case cases[] = {
        {-50, 0, 0, true}, {-90, 0, 0, true}, {30, 0, 0, true}, {0, 200, 419, false}, {0, 0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pct << " " << c.rw << "x" << c.rh);
        ReduceTask t = make_task(src, dir / "out.png", "png");
        t.resize_pct = c.pct;
        t.resize_w = c.rw;
        t.resize_h = c.rh;
        t.keep_ratio = c.keep;
        ASSERT_TRUE(reduce_job(t, Existing::Replace));
        auto got = open_image(dir / "out.png");
        ASSERT_TRUE(got);
        // The reference uses the same target calculation and a whole-image Lanczos3 resize. The
        // output is compared bit for bit, so the job's row-by-row path must resample identically.
        const auto target = reduce_target_size(t, decoded->width(), decoded->height());
        auto want =
            target ? resize(*decoded, target->first, target->second, Filter::Lanczos3) : decoded->clone();
        ASSERT_TRUE(want);
        ASSERT_EQ(got->width(), want->width());
        ASSERT_EQ(got->height(), want->height());
        ASSERT_EQ(got->layout(), want->layout());
        EXPECT_EQ(std::memcmp(got->data(), want->data(), want->byte_size()), 0);
    }
    // A damaged photo fails the job and writes nothing.
    auto bytes = read_bytes(src);
    // Cutting the file in half leaves a truncated JPEG. The job must fail on it and leave
    // cut_out.jpg unwritten.
    bytes.resize(bytes.size() / 2);
    test::write_bytes(dir / "cut.jpg", bytes);
    ReduceTask t = make_task(dir / "cut.jpg", dir / "cut_out.jpg", "jpg");
    t.resize_pct = -50;
    EXPECT_FALSE(reduce_job(t, Existing::Replace));
    EXPECT_FALSE(test::file_exists(dir / "cut_out.jpg"));
}

TEST(ReduceJob, SameSizeKeepsPixels) {
    REQUIRE_TOOL(!pil_python().empty(), "Pillow");
    TempDir dir;
    const std::string src = fixture("reduce/scan.png");
    for (std::uint32_t rw : {0u, 40u}) {  // no resize, and a target equal to the source size
        ReduceTask t = make_task(src, dir / "same.png", "png");
        t.resize_w = rw;
        t.resize_h = 30;
        t.keep_ratio = false;
        ASSERT_TRUE(reduce_job(t, Existing::Replace));
        // Pillow converts both files to RGB before dumping, so only pixel values are compared and
        // the PNG encoding itself may differ.
        const std::string dump = "print(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())";
        auto a = pil(dump, src);
        auto b = pil(dump, dir / "same.png");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b) << "resize_w " << rw;
    }
}

TEST(ReduceJob, FormatDispatch) {
    TempDir dir;
    // The PNG under a name without an extension: "original" then falls back to jpg, as the second
    // row expects.
    const std::string noext = copy_into(dir, "scan.png", "noext");
    const std::string scan = fixture("reduce/scan.png");
    const std::string photo = fixture("reduce/photo.JPG");
    const struct {
        std::string src;
        const char* format;
        const char* save;
        const char* magic;
    } cases[] = {
        // The first rows go by the format name alone, whatever the save path says.
        {photo, "original", "a.png", "\xFF\xD8\xFF"},
        {noext, "original", "b.png", "\xFF\xD8\xFF"},
        {scan, "JPEG", "c.png", "\xFF\xD8\xFF"},
        {scan, "jpg", "d.bin", "\xFF\xD8\xFF"},
        {scan, "WebP", "e.png", "RIFF"},
        {scan, "pdf", "f.png", "%PDF-1.3"},
        // Anything else: the save path's extension picks the writer.
        {photo, "Original", "g.png", "\x89PNG"},
        {scan, "original", "h.png", "\x89PNG"},
        {scan, "png", "i.PNG", "\x89PNG"},
        {scan, "tiff", "j.png", "\x89PNG"},
        // Only the output table's names are coded at the quality: another JPEG extension goes by the save
        // path.
        {scan, "jfif", "k.png", "\x89PNG"},
    };
    for (const auto& c : cases) {
        // The magic bytes at the start show which writer actually ran, whatever extension the save
        // path has.
        auto written = reduce_job(make_task(c.src, dir / c.save, c.format), Existing::Replace);
        ASSERT_TRUE(written) << c.format << " -> " << c.save << ": " << written.error();
        EXPECT_TRUE(starts_with(read_bytes(*written), c.magic)) << c.format << " -> " << c.save;
    }
    // The generic writer needs an extension it knows.
    EXPECT_FALSE(reduce_job(make_task(scan, dir / "k.unknown", "png"), Existing::Replace));
    EXPECT_FALSE(test::file_exists(dir / "k.unknown"));
}

TEST(ReduceJob, JpegTablesAndSampling) {
    REQUIRE_TOOL(!pil_python().empty(), "Pillow");
    // Annex K tables in natural order; at quality 75 each entry becomes (e * 50 + 50) / 100.
    const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int chroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                            24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // The usual quality scaling of a base JPEG table: below 50 the scale is 5000 / q, otherwise
    // 200 - 2q, and each entry becomes (e * scale + 50) / 100 clamped to 1..255. At q 25 the scale
    // is 200, so 16 becomes 32; at q 95 it is 10, so 16 becomes 2.
    auto scaled = [](const int* t, int q) {
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        std::string s;
        for (int i = 0; i < 64; ++i) s += std::to_string(std::clamp((t[i] * scale + 50) / 100, 1, 255)) + " ";
        return s;
    };
    // The first printed line is the format, the mode, the sampling code, the layer count and
    // whether every layer samples 1 x 1. Then the two tables follow, each with a trailing space to
    // match scaled.
    const std::string script =
        "from PIL import JpegImagePlugin\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.format, im.mode, JpegImagePlugin.get_sampling(im), len(im.layer),"
        " all(l[1] == 1 and l[2] == 1 for l in im.layer))\n"
        "print(' '.join(map(str, im.quantization[0])) + ' ')\n"
        "print(' '.join(map(str, im.quantization[1])) + ' ')\n";
    TempDir dir;
    const struct {
        const char* src;
        std::uint32_t quality_pct;
        int q;
    } cases[] = {
        {"scan.png", 20, 75}, {"grey_16x16.png", 20, 75}, {"deep16_8x6.png", 70, 25}, {"scan.png", 0, 95}};
    for (const auto& c : cases) {
        ReduceTask t = make_task(fixture(std::string("reduce/") + c.src), dir / "q.jpg", "jpg");
        t.quality_pct = c.quality_pct;
        ASSERT_TRUE(reduce_job(t, Existing::Replace)) << c.src;
        auto out = pil(script, dir / "q.jpg");
        ASSERT_TRUE(out) << c.src;
        std::istringstream in(*out);
        std::string head, ltab, ctab;
        std::getline(in, head);
        std::getline(in, ltab);
        std::getline(in, ctab);
        // Grey and 16-bit sources too come out as three components, each sampled 1 x 1 (4:4:4).
        EXPECT_EQ(head, "JPEG RGB 0 3 True") << c.src;
        EXPECT_EQ(ltab, scaled(luma, c.q)) << c.src;
        EXPECT_EQ(ctab, scaled(chroma, c.q)) << c.src;
    }
}

// A JPEG holds no alpha: the transparent left pixel shows white, not the red stored under it; the opaque one
// keeps its colour. WebP keeps the alpha.
TEST(ReduceJob, TransparentPixelsBecomeWhiteWhereTheFormatHasNoAlpha) {
    TempDir dir;
    const std::string src = fixture("reduce/rgba_16x16.png");

    if (!pil_python().empty()) {
        ASSERT_TRUE(reduce_job(make_task(src, dir / "t.jpg", "jpg"), Existing::Replace));
        auto out = pil("im = Image.open(sys.argv[1]); print(*im.getpixel((3, 8)), *im.getpixel((12, 8)))",
                       dir / "t.jpg");
        ASSERT_TRUE(out);
        std::istringstream in(*out);
        int v[6];
        for (int& x : v) in >> x;
        const int want[6] = {255, 255, 255, 20, 120, 220};
        // A tolerance of 6 absorbs JPEG loss while still telling white from the stored red.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 6) << i;

        ASSERT_TRUE(reduce_job(make_task(src, dir / "t.webp", "webp"), Existing::Replace));
        out = pil(
            "im = Image.open(sys.argv[1]); print(im.mode, im.getpixel((3, 8))[3], im.getpixel((12, 8))[3])",
            dir / "t.webp");
        ASSERT_TRUE(out);
        // WebP keeps RGBA, and the alpha values must come back exactly as 0 and 255.
        EXPECT_EQ(*out, "RGBA 0 255\n");
    }

    if (have("pdftocairo") && !pil_python().empty()) {
        ASSERT_TRUE(reduce_job(make_task(src, dir / "t.pdf", "pdf"), Existing::Replace));
        auto page = render_cairo(dir / "t.pdf", dir);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->w, 16u);
        ASSERT_EQ(page->h, 16u);
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const std::uint8_t* p = page->rgb.data() + (y * 16 + x) * 3;
                // The PDF page is flattened on white as well. Its samples are stored losslessly
                // and cairo draws them 1:1, so each pixel must match exactly.
                const std::array<int, 3> want = x < 8 ? std::array{255, 255, 255} : std::array{20, 120, 220};
                ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), want) << x << "," << y;
            }
    }
}

// A result in the source's format that came out larger gives way to the source's own bytes; nothing else
// does.
TEST(ReduceJob, SkipIfLargerKeepsTheSource) {
    const struct {
        const char* what;
        const char* src;
        const char* format;
        float pct;
        bool skip;
        bool want_kept;
    } cases[] = {
        {"a larger JPEG keeps the source", "photo.JPG", "jpg", 0, true, true},
        {"\"original\" is the same format", "photo.JPG", "original", 0, true, true},
        {"\"jpeg\" names the same format as .JPG", "photo.JPG", "jpeg", 0, true, true},
        {"without the switch the larger result stands", "photo.JPG", "jpg", 0, false, false},
        {"another format is written even when larger", "photo.JPG", "png", 0, true, false},
        {"a smaller result is written", "scan.png", "png", -90, true, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string src = fixture(std::string("reduce/") + c.src);
        ReduceTask t = make_task(src, "", c.format);
        // The save path depends on effective_format, so it is set after the task exists;
        // "original" on photo.JPG gives out.jpg.
        t.save_path = dir / ("out." + effective_format(t));
        t.resize_pct = c.pct;
        t.skip_if_larger = c.skip;
        auto written = reduce_task(t, Existing::Replace);
        ASSERT_TRUE(written) << c.what << ": " << written.error();
        EXPECT_EQ(written->kept, c.want_kept) << c.what;
        const auto got = read_bytes(written->path);
        EXPECT_EQ(got == read_bytes(src), c.want_kept) << c.what;
    }
}

// The batch counts the images kept as they were, and its last report says how many.
TEST(ReduceJob, BatchCountsKeptImages) {
    TempDir dir;
    std::vector<ReduceTask> tasks;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        ReduceTask t =
            make_task(copy_into(dir, "photo.JPG", name), dir / ("out/" + std::string(name)), "jpg");
        t.skip_if_larger = true;
        tasks.push_back(t);
    }
    ReduceTask smaller = make_task(copy_into(dir, "scan.png", "c.png"), dir / "out/c.png", "png");
    smaller.resize_pct = -90;
    smaller.skip_if_larger = true;
    tasks.push_back(smaller);
    BatchProgress last;
    BatchHooks hooks;
    hooks.on_progress = [&](const BatchProgress& p) { last = p; };
    // run_bulk answers the number of tasks handled. The last progress report carries the done and
    // kept counts.
    auto n = run_bulk(tasks, OutputRule(true), dir / "out", reduce_task, hooks);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(last.done, 3u);
    EXPECT_EQ(last.kept, 2u);
    // A kept image is the source's own bytes copied to the output path.
    EXPECT_EQ(read_bytes(dir / "out/a.jpg"), read_bytes(dir / "a.jpg"));
}

TEST(ReduceJob, SixteenBitPngStaysSixteenBit) {
    TempDir dir;
    const std::string src = fixture("reduce/deep16_8x6.png");
    auto written = reduce_job(make_task(src, dir / "d.png", "original"), Existing::Replace);
    ASSERT_TRUE(written) << written.error();
    const PngHead head = png_head(read_bytes(*written));
    EXPECT_EQ(head.depth, 16);
    // Colour type 2 is RGB without alpha in a PNG header; together with depth 16 this shows no
    // down-conversion.
    EXPECT_EQ(head.color_type, 2);
    EXPECT_EQ(head.w, 8u);
    EXPECT_EQ(head.h, 6u);

    REQUIRE_TOOL(have("convert"), "ImageMagick");
    // The samples themselves are the source's, all 16 bits of them.
    auto a = run("convert " + shell_quote(src) + " -depth 16 rgb:- | od -An -tx1 -v");
    auto b = run("convert " + shell_quote(*written) + " -depth 16 rgb:- | od -An -tx1 -v");
    ASSERT_TRUE(a && b);
    // Guards against both dumps being empty, which would compare equal while showing nothing.
    EXPECT_FALSE(a->empty());
    EXPECT_EQ(*a, *b);
}

TEST(ReduceJob, InPlaceFailureKeepsTheSource) {
    TempDir dir;
    const std::string src = copy_into(dir, "scan.png", "pic.png");
    const auto before = read_bytes(src);

    ReduceTask webp = make_task(src, src, "webp");  // 40 * 501 px is past WebP's 16383
    // A +50000 % resize makes the 40 x 30 scan 20040 x 15030 (each side times 501), so the WebP
    // encoder refuses it after loading.
    webp.resize_pct = 50000;
    EXPECT_FALSE(reduce_job(webp, Existing::Replace));
    EXPECT_FALSE(reduce_one(webp));

    ReduceTask wide = make_task(src, src, "webp");
    // One past WebP's 16383 side limit, with the height left at the source's 30.
    wide.resize_w = 16384;
    wide.keep_ratio = false;
    EXPECT_FALSE(reduce_one(wide));

    // A failure in the generic writer itself, after loading: ".xyz" names no format (the source still loads
    // by its signature).
    const std::string odd = copy_into(dir, "scan.png", "pic.xyz");
    EXPECT_FALSE(reduce_one(make_task(odd, odd, "png")));

    // Every failure above happened after the source was read, yet both files keep their bytes.
    EXPECT_EQ(read_bytes(src), before);
    EXPECT_EQ(read_bytes(odd), before);
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"pic.png", "pic.xyz"}));  // no temporary left
}

TEST(ReduceJob, InPlaceSuccessReplacesTheSource) {
    TempDir dir;
    const std::string src = copy_into(dir, "scan.png", "pic.png");
    ReduceTask t = make_task(src, src, "original");
    t.resize_pct = -50;
    // -50 % turns 40 x 30 into 20 x 15, and the result replaces pic.png without leaving any other
    // file.
    EXPECT_TRUE(reduce_one(t));
    const PngHead head = png_head(read_bytes(src));
    EXPECT_EQ(head.w, 20u);
    EXPECT_EQ(head.h, 15u);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"pic.png"});
}

TEST(ReduceJob, KeepNeverReplacesAnExistingFile) {
    TempDir dir;
    test::write_text(dir / "out.jpg", "already here");
    auto written = reduce_job(make_task(fixture("reduce/scan.png"), dir / "out.jpg", "jpg"), Existing::Keep);
    ASSERT_TRUE(written) << written.error();
    // Existing::Keep writes under another name and answers it, while the old file keeps its text.
    EXPECT_NE(*written, dir / "out.jpg");
    EXPECT_TRUE(starts_with(read_bytes(*written), "\xFF\xD8\xFF"));
    EXPECT_EQ(read_bytes(dir / "out.jpg"),
              (std::vector<std::uint8_t>{'a', 'l', 'r', 'e', 'a', 'd', 'y', ' ', 'h', 'e', 'r', 'e'}));
}

TEST(ReduceJob, CreatesMissingFolders) {
    TempDir dir;
    // The three missing folders a/b/c are created before writing.
    auto written =
        reduce_job(make_task(fixture("reduce/scan.png"), dir / "a/b/c/out.webp", "webp"), Existing::Replace);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(starts_with(read_bytes(dir / "a/b/c/out.webp"), "RIFF"));
}

TEST(ReduceJob, FailuresAreResultsNotCrashes) {
    TempDir dir;
    const std::string scan = fixture("reduce/scan.png");
    test::write_text(dir / "notes.png", "not an image at all");
    test::write_text(dir / "blocker", "a file where a folder should be");

    struct Case {
        const char* what;
        ReduceTask task;
    };
    std::vector<Case> cases;
    cases.push_back({"missing source", make_task(dir / "missing.png", dir / "o1.png", "png")});
    cases.push_back({"not an image", make_task(dir / "notes.png", dir / "o2.png", "png")});
    cases.push_back({"folder blocked by a file", make_task(scan, dir / "blocker/o3.png", "png")});
    ReduceTask huge = make_task(scan, dir / "o4.png", "png");
    // kMax x kMax cannot be allocated. The job must answer an error rather than throw or abort.
    huge.resize_w = kMax;
    huge.resize_h = kMax;
    huge.keep_ratio = false;
    cases.push_back({"target too large to allocate", huge});
    ReduceTask long_row = make_task(scan, dir / "o5.png", "png");
    // Only the width is set and keep_ratio is off, so the height stays 30 and each row alone is
    // kMax pixels wide.
    long_row.resize_w = kMax;
    long_row.keep_ratio = false;
    cases.push_back({"4 Gi-pixel rows", long_row});
    // Both percents saturate the target to kMax x kMax, as the size table shows, so they fail like
    // the huge case.
    for (float pct : {kInf, 1e30f}) {
        ReduceTask t = make_task(scan, dir / "o6.png", "png");
        t.resize_pct = pct;
        cases.push_back({"saturated percent", t});
    }
    ReduceTask jpeg = make_task(scan, dir / "o7.jpg", "jpg");
    // 70000 is past the 65535 JPEG side limit; the height stays 30.
    jpeg.resize_w = 70000;
    jpeg.keep_ratio = false;
    cases.push_back({"past JPEG's 65535", jpeg});

    for (const auto& c : cases) {
        auto r = reduce_job(c.task, Existing::Replace);
        EXPECT_FALSE(r) << c.what;
        if (!r) {
            // Every failure must come with a message that is not empty.
            EXPECT_FALSE(r.error().empty()) << c.what;
        }
        EXPECT_FALSE(reduce_one(c.task)) << c.what;
    }
    // No case left an output file or a temporary behind; only the two prepared files remain.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"blocker", "notes.png"}));

    // NaN and -inf shrink to one pixel and still succeed.
    for (float pct : {kNaN, -kInf, -1e30f}) {
        ReduceTask t = make_task(scan, dir / "tiny.png", "png");
        t.resize_pct = pct;
        ASSERT_TRUE(reduce_one(t)) << pct;
        const PngHead head = png_head(read_bytes(dir / "tiny.png"));
        EXPECT_EQ(head.w, 1u);
        EXPECT_EQ(head.h, 1u);
    }
}

}  // namespace
}  // namespace vellumo

namespace vellumo {
namespace {

// The estimate is what the job would write: the same size and the same number of bytes, and nothing written.
TEST(ReduceEstimate, MeasuresWhatTheJobWrites) {
    const struct {
        const char* src;
        const char* format;
        const char* save;  // "" lets the estimate choose by the format
        float pct;
        std::uint32_t long_edge;
        bool skip;
    } cases[] = {
        {"wide_1000x500.png", "jpg", "e.jpg", -50, 0, false},
        {"wide_1000x500.png", "webp", "", 0, 300, false},
        {"scan.png", "png", "", 50, 0, false},  // "Resize % 50" enlarges: the estimate shows it
        {"scan.png", "original", "e.png", 0, 0, false},
        {"photo.JPG", "jpg", "e.jpg", 0, 0, true},  // kept as it is
    };
    TempDir dir;
    for (const auto& c : cases) {
        // An empty save path lets estimate_reduce pick the output by the format alone.
        ReduceTask t = make_task(fixture(std::string("reduce/") + c.src), c.save, c.format);
        t.resize_pct = c.pct;
        t.long_edge = c.long_edge;
        t.skip_if_larger = c.skip;
        auto e = estimate_reduce(t);
        ASSERT_TRUE(e) << c.src << " " << c.format << ": " << e.error();
        // The folder is still empty, so the estimate wrote nothing.
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << "the estimate writes nothing";
        // The real job then writes to out.<format> so the two can be compared.
        t.save_path = dir / (std::string("out.") + effective_format(t));
        auto written = reduce_task(t, Existing::Replace);
        ASSERT_TRUE(written) << written.error();
        // The byte count must match the written file exactly, not approximately.
        EXPECT_EQ(e->bytes, read_bytes(written->path).size()) << c.src << " " << c.format;
        EXPECT_EQ(e->kept, written->kept) << c.src;
        auto dims = read_dimensions(written->path);
        ASSERT_TRUE(dims);
        EXPECT_EQ(std::pair(e->width, e->height), *dims) << c.src << " " << c.format;
        // Removing the file keeps the folder empty for the next case's "writes nothing" check.
        std::filesystem::remove(written->path);
    }
    // A missing source makes the estimate fail.
    EXPECT_FALSE(estimate_reduce(make_task(dir / "missing.png", "", "jpg")));
}

// One PDF: a page per task in order, each page the size the single-page PDF would have, written whole or not
// at all.
TEST(ReduceToPdf, OnePagePerImageInOrder) {
    REQUIRE_TOOL(have("pdfinfo") && have("qpdf"), "poppler-utils and qpdf");
    TempDir dir;
    std::vector<ReduceTask> tasks = {
        make_task(fixture("reduce/scan.png"), "", "pdf"),
        make_task(fixture("reduce/wide_1000x500.png"), "", "pdf"),
        make_task(fixture("reduce/photo.JPG"), "", "pdf"),
    };
    // long_edge 200 on the 1000 x 500 image gives a 200 x 100 page, which page 2 checks below.
    tasks[1].long_edge = 200;
    BatchProgress last;
    BatchHooks hooks;
    hooks.on_progress = [&](const BatchProgress& p) { last = p; };
    auto path = reduce_to_pdf(tasks, dir / "book.pdf", hooks);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir / "book.pdf");
    EXPECT_EQ(last.done, 3u);
    // qpdf --check exits nonzero on a broken file structure, and run turns that into nullopt.
    ASSERT_TRUE(run("qpdf --check " + shell_quote(*path)));
    // With -f and -l, pdfinfo prints one "Page N size" line per page, the number padded with
    // spaces, hence the spaced keys below.
    auto info = run("pdfinfo -f 1 -l 3 " + shell_quote(*path));
    ASSERT_TRUE(info);
    EXPECT_EQ(pdfinfo_value(*info, "Pages"), "3");
    EXPECT_EQ(pdfinfo_value(*info, "Page    1 size"), "40 x 30 pts");
    EXPECT_EQ(pdfinfo_value(*info, "Page    2 size"), "200 x 100 pts");
    // Each page as the single-page PDF makes it.
    ASSERT_TRUE(
        reduce_job(make_task(fixture("reduce/photo.JPG"), dir / "one.pdf", "pdf"), Existing::Replace));
    auto one = run("pdfinfo " + shell_quote(dir / "one.pdf"));
    ASSERT_TRUE(one);
    // Page 3 must have the size the single-page PDF of the same photo gets.
    EXPECT_EQ(pdfinfo_value(*info, "Page    3 size"), pdfinfo_value(*one, "Page size"));

    // A taken name gets the next free one; a page that cannot be made writes nothing.
    auto again = reduce_to_pdf(tasks, dir / "book.pdf");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, dir / "book_1.pdf");
    tasks.push_back(make_task(dir / "missing.png", "", "pdf"));
    // The missing fourth source fails the whole book: the error names the file and no partial
    // bad.pdf is left.
    auto bad = reduce_to_pdf(tasks, dir / "bad.pdf");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("missing.png"), std::string::npos) << bad.error();
    EXPECT_FALSE(test::file_exists(dir / "bad.pdf"));
    // An empty task list is an error, not an empty PDF.
    EXPECT_FALSE(reduce_to_pdf({}, dir / "empty.pdf"));
}

}  // namespace
}  // namespace vellumo
