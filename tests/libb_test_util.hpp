// Shared by the GIF, TIFF and OpenEXR suites: the pixel formulas of tests/fixtures/libb/make.py, running the
// independent readers (Pillow, ImageMagick), and small byte-patching helpers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "test_util.hpp"

namespace vellumo::test::libb {

// ---- the formulas of make.py ----
inline std::array<int, 3> rgb(int x, int y) { return {(x * 50 + y * 7) % 256, (y * 40 + x * 3) % 256, (x * y * 13 + 5) % 256}; }
inline int alpha(int x, int y) { return (x * 30 + y * 50 + 10) % 256; }
inline int alpha_hi(int x, int y) { return std::array{255, 192, 128}[(x + y) % 3]; }
inline int grey(int x, int y) { return (x * 36 + y * 20) % 256; }
inline std::array<int, 3> rgb16(int x, int y) {
    return {(x * 9000 + y * 131) % 65536, (y * 12000 + x * 7) % 65536, (x * y * 3001 + 17) % 65536};
}
inline const std::array<std::array<int, 3>, 5> kPalette = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {12, 34, 56}}};
inline int pal_index(int x, int y) { return (x + 2 * y) % 5; }
inline std::array<int, 3> row_colour(int y) { return {y * 16, 255 - y * 16, (y * 37) % 256}; }

inline std::vector<std::uint8_t> load(const std::string& name) { return read_bytes(fixture("libb/" + name)); }

// Sample c of pixel (x, y) as a double, whatever the sample type.
inline double sample(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    const std::size_t i = (std::size_t{y} * img.width() + x) * img.channels() + c;
    switch (sample_type(img.layout())) {
        case SampleType::U8: return img.samples<std::uint8_t>()[i];
        case SampleType::U16: return img.samples<std::uint16_t>()[i];
        default: return img.samples<float>()[i];
    }
}

// ---- external readers ----
struct Output {
    int status = -1;
    std::string out;
};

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

// A Python interpreter that has Pillow, or none.
inline std::optional<std::string> pillow_python() {
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        for (const char* py : {"python3", "/usr/bin/python3"}) {
            const std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) return std::string(py);
        }
        return std::nullopt;
    }();
    return found;
}

inline bool have_imagemagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// Pillow's view of a file: "W H MODE" on the first line, then the RGBA bytes in hex.
struct PillowImage {
    std::uint32_t width = 0, height = 0;
    std::string mode;
    std::vector<std::uint8_t> rgba;
};

inline std::optional<PillowImage> pillow_read(const std::string& python, const std::string& path) {
    const std::string script =
        "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "print(im.size[0], im.size[1], im.mode); print(im.convert('RGBA').tobytes().hex())";
    const Output o = run(python + " -c \"" + script + "\" '" + path + "' 2>/dev/null");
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

// ImageMagick's view of a file as 16-bit big-endian RGBA samples. `options` go between the input and the output
// (ImageMagick takes OpenEXR as linear light and would re-encode it for sRGB output unless relabelled).
inline std::optional<std::vector<std::uint16_t>> magick_rgba16(const std::string& path, const std::string& options = "") {
    const Output o = run("convert '" + path + "' " + options + " -depth 16 -endian MSB rgba:- 2>/dev/null");
    if (o.status != 0) return std::nullopt;
    std::vector<std::uint16_t> v;
    for (std::size_t i = 0; i + 1 < o.out.size(); i += 2)
        v.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(o.out[i]) << 8 | static_cast<std::uint8_t>(o.out[i + 1])));
    return v;
}

inline codecs::Bytes bytes_of(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

}  // namespace vellumo::test::libb
