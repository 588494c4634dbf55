// What the codec suites share: running the independent readers (Pillow, ImageMagick, vips) as separate
// programs, the pixel formulas the fixture folders were made from (png_jpeg_webp_qoi/gen.py,
// gif_tiff_exr/make.py), expected pixels in comparable forms, and small byte-patching helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/image.hpp"
#include "test_util.hpp"

namespace vellumo::test {

// ---- running the independent readers ----
struct Output {
    int status = -1;
    std::string out;
};

// What a shell command printed and its exit status (-1 when it could not start).
inline Output run(const std::string& command) {
    Output r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

// Standard output of a shell command as bytes, with ok = false when it fails.
inline std::vector<std::uint8_t> run_output(const std::string& cmd, bool& ok) {
    const Output o = run(cmd);
    ok = o.status == 0;
    return {o.out.begin(), o.out.end()};
}

// Standard output of a shell command as text; nullopt when it fails.
inline std::optional<std::string> run_output(const std::string& cmd) {
    Output o = run(cmd);
    if (o.status != 0) return std::nullopt;
    return std::move(o.out);
}

inline bool have_command(const std::string& cmd) {
    return std::system(("command -v " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool have_imagemagick() {
    return have_command("convert");
}

// A Python interpreter that has Pillow, or none. Pillow lives with Debian's own Python, which need not be
// first on PATH.
inline std::optional<std::string> pillow_python() {
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        for (const char* py : {"/usr/bin/python3", "python3"}) {
            const std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) return std::string(py);
        }
        return std::nullopt;
    }();
    return found;
}

// Pillow's view of a file: size, mode and the pixels as 8-bit RGBA.
struct PillowImage {
    std::uint32_t width = 0, height = 0;
    std::string mode;
    std::vector<std::uint8_t> rgba;
};

// Opens `path` with Pillow; nullopt when Pillow fails to read it (or is not there: callers skip first when
// pillow_python() has none). Pillow prints "W H MODE" on the first line, then the RGBA bytes in hex.
inline std::optional<PillowImage> pillow_read(const std::string& path) {
    const auto python = pillow_python();
    if (!python) return std::nullopt;
    const std::string script =
        "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "print(im.size[0], im.size[1], im.mode); print(im.convert('RGBA').tobytes().hex())";
    const Output o = run(*python + " -c \"" + script + "\" '" + path + "' 2>/dev/null");
    if (o.status != 0) return std::nullopt;
    PillowImage im;
    char mode[32] = {};
    if (std::sscanf(o.out.c_str(), "%u %u %31s", &im.width, &im.height, mode) != 3) return std::nullopt;
    im.mode = mode;
    const std::size_t nl = o.out.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    for (std::size_t i = nl + 1; i + 1 < o.out.size() && o.out[i] != '\n'; i += 2)
        im.rgba.push_back(static_cast<std::uint8_t>(std::stoi(o.out.substr(i, 2), nullptr, 16)));
    return im;
}

// ImageMagick's reading of a file as raw samples: map is gray, graya, rgb or rgba; depth 8 or 16.
inline std::vector<std::uint8_t> imagemagick_raw(const std::string& path, const std::string& map, int depth,
                                                 bool& ok) {
    return run_output(
        "convert '" + path + "' -depth " + std::to_string(depth) + " -endian MSB " + map + ":- 2>/dev/null",
        ok);
}

// ImageMagick's view of a file as 16-bit big-endian RGBA samples. `options` go between the input and the
// output (ImageMagick takes OpenEXR as linear light and would re-encode it for sRGB output unless
// relabelled).
inline std::optional<std::vector<std::uint16_t>> magick_rgba16(const std::string& path,
                                                               const std::string& options = "") {
    const Output o = run("convert '" + path + "' " + options + " -depth 16 -endian MSB rgba:- 2>/dev/null");
    if (o.status != 0) return std::nullopt;
    std::vector<std::uint16_t> v;
    for (std::size_t i = 0; i + 1 < o.out.size(); i += 2)
        v.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(o.out[i]) << 8 |
                                               static_cast<std::uint8_t>(o.out[i + 1])));
    return v;
}

// ---- pixels in comparable forms ----
// Samples in memory order with 16-bit samples big-endian, the way raw dumps of ImageMagick (-endian MSB) and
// the fixtures' .raw files hold them.
inline std::vector<std::uint8_t> raw_be(const Image& img) {
    std::vector<std::uint8_t> out;
    const std::size_t n = std::size_t{img.width()} * img.height() * img.channels();
    if (sample_type(img.layout()) == SampleType::U16) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t v = img.samples<std::uint16_t>()[i];
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        }
    } else {
        out.assign(img.data(), img.data() + img.byte_size());
    }
    return out;
}

// The image as 8-bit RGBA bytes (the form the fixture scripts write their expectations in).
inline std::vector<std::uint8_t> rgba_of(const Image& img) {
    auto c = convert(img, Layout::Rgba8);
    if (!c) return {};
    return {c->data(), c->data() + c->byte_size()};
}

// Index of the first differing pixel, or -1: tells where a comparison of RGBA buffers went wrong.
inline long first_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i / 4);
    return -1;
}

inline codecs::Bytes bytes_of(const std::vector<std::uint8_t>& v) {
    return {v.data(), v.size()};
}

}  // namespace vellumo::test

// The PNG, JPEG, WebP, QOI and AVIF suites: fixtures in png_jpeg_webp_qoi/, checked by read_back.py.
namespace vellumo::test::png_jpeg_webp_qoi {

using codecs::Buffer;
using codecs::Bytes;

// ---- the formulas the fixtures were made from (keep in step with png_jpeg_webp_qoi/gen.py) ----
constexpr unsigned kW = 16, kH = 12;    // exact patterns
constexpr unsigned kSW = 32, kSH = 32;  // smooth pictures for lossy formats

inline unsigned pat(unsigned x, unsigned y, unsigned c) {
    return (x * 29 + y * 71 + c * 97) & 255;
}
inline unsigned alpha(unsigned x, unsigned y) {
    return (x * 53 + y * 19 + 11) & 255;
}
inline unsigned pat16(unsigned x, unsigned y, unsigned c) {
    return (x * 4099 + y * 771 + c * 9001 + 17) & 0xffff;
}
inline unsigned smooth(unsigned x, unsigned y, unsigned c) {
    const unsigned v[3] = {30 + x * 6, 30 + y * 6, 200 - 3 * x - 3 * y};
    return v[c];
}

using PixelFn = std::function<unsigned(unsigned x, unsigned y, unsigned c)>;

inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    return test::read_bytes(test::fixture("png_jpeg_webp_qoi/" + name));
}

inline unsigned sample(const Image& img, unsigned x, unsigned y, unsigned c) {
    const std::size_t i = (std::size_t{y} * img.width() + x) * img.channels() + c;
    if (sample_type(img.layout()) == SampleType::U16) return img.samples<std::uint16_t>()[i];
    return img.samples<std::uint8_t>()[i];
}

// Every sample within `tolerance` of the formula; on failure names the first pixel that is off.
inline ::testing::AssertionResult pixels_match(const Image& img, const PixelFn& want,
                                               unsigned tolerance = 0) {
    unsigned worst = 0;
    std::string first;
    for (unsigned y = 0; y < img.height(); ++y)
        for (unsigned x = 0; x < img.width(); ++x)
            for (unsigned c = 0; c < img.channels(); ++c) {
                const unsigned got = sample(img, x, y, c), exp = want(x, y, c);
                const unsigned d = got > exp ? got - exp : exp - got;
                if (d > tolerance && first.empty())
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                            std::to_string(c) + ": got " + std::to_string(got) + ", want " +
                            std::to_string(exp);
                worst = std::max(worst, d);
            }
    if (first.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "largest difference " << worst << " (tolerance " << tolerance << "), first at " << first;
}

// ---- independent reader ----
struct ReadBack {
    std::string mode;  // L, LA, RGB, RGBA, L16, LA16, RGB16, RGBA16
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> samples;  // 16-bit ones in native order
    unsigned channels() const {
        const std::string m = mode.substr(0, mode.find("16"));
        return m == "L" ? 1 : m == "LA" ? 2 : m == "RGB" ? 3 : 4;
    }
    bool deep() const { return mode.find("16") != std::string::npos; }
    unsigned at(unsigned x, unsigned y, unsigned c) const {
        const std::size_t i = (std::size_t{y} * width + x) * channels() + c;
        if (deep()) {
            std::uint16_t v;
            std::memcpy(&v, samples.data() + 2 * i, 2);
            return v;
        }
        return samples[i];
    }
};

// Whether the system Python has Pillow (and so whether read_back.py can run).
inline bool reader_available() {
    return pillow_python().has_value();
}

// Writes the bytes to a scratch file and decodes them with read_back.py; nullopt when it cannot read them.
inline std::optional<ReadBack> read_back(const Buffer& bytes, const std::string& ext) {
    const auto python = pillow_python();
    if (!python) return std::nullopt;
    test::TempDir dir;
    const std::string in = dir / ("in." + ext), out = dir / "out.raw";
    test::write_bytes(in, bytes);
    const std::string cmd = *python + " " + test::fixture("png_jpeg_webp_qoi/read_back.py") + " " + in + " " +
                            out + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const auto raw = test::read_bytes(out);
    const auto nl = std::find(raw.begin(), raw.end(), '\n');
    if (nl == raw.end()) return std::nullopt;
    ReadBack r;
    char mode[16] = {};
    const std::string head(raw.begin(), nl);
    if (std::sscanf(head.c_str(), "%15s %u %u", mode, &r.width, &r.height) != 3) return std::nullopt;
    r.mode = mode;
    r.samples.assign(nl + 1, raw.end());
    return r;
}

// ---- byte patching ----
inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Cuts the data at each of these fractions of its length (never the full length).
inline std::vector<std::vector<std::uint8_t>> truncations(const std::vector<std::uint8_t>& data) {
    std::vector<std::vector<std::uint8_t>> out;
    for (double f : {0.0, 0.1, 0.3, 0.5, 0.8, 0.95}) {
        const auto n = static_cast<std::size_t>(static_cast<double>(data.size()) * f);
        out.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

}  // namespace vellumo::test::png_jpeg_webp_qoi

// The GIF, TIFF and OpenEXR suites: fixtures in gif_tiff_exr/.
namespace vellumo::test::gif_tiff_exr {

// ---- the formulas of gif_tiff_exr/make.py ----
inline std::array<int, 3> rgb(int x, int y) {
    return {(x * 50 + y * 7) % 256, (y * 40 + x * 3) % 256, (x * y * 13 + 5) % 256};
}
inline int alpha(int x, int y) {
    return (x * 30 + y * 50 + 10) % 256;
}
inline int alpha_hi(int x, int y) {
    return std::array{255, 192, 128}[(x + y) % 3];
}
inline int grey(int x, int y) {
    return (x * 36 + y * 20) % 256;
}
inline std::array<int, 3> rgb16(int x, int y) {
    return {(x * 9000 + y * 131) % 65536, (y * 12000 + x * 7) % 65536, (x * y * 3001 + 17) % 65536};
}
inline const std::array<std::array<int, 3>, 5> kPalette = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {12, 34, 56}}};
inline int pal_index(int x, int y) {
    return (x + 2 * y) % 5;
}
inline std::array<int, 3> row_colour(int y) {
    return {y * 16, 255 - y * 16, (y * 37) % 256};
}

inline std::vector<std::uint8_t> load(const std::string& name) {
    return read_bytes(fixture("gif_tiff_exr/" + name));
}

}  // namespace vellumo::test::gif_tiff_exr
