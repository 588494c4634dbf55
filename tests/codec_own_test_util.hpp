// Helpers for the BMP, ICO and TGA suites: expected pixels of fixtures, and Pillow as an independent reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imaging/convert.hpp"
#include "imaging/image.hpp"
#include "test_util.hpp"

namespace vellumo::test {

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

struct PillowImage {
    std::uint32_t width = 0, height = 0;
    std::string mode;
    std::vector<std::uint8_t> rgba;
};

// Pillow lives with Debian's own Python, which need not be first on PATH.
inline std::string pillow_python() {
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        const std::string cmd = std::string(p) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return p;
    }
    return {};
}

// Opens `path` with Pillow; nullopt when Pillow fails to read it. Callers skip when pillow_python() is empty.
inline std::optional<PillowImage> pillow_read(const std::string& path, const TempDir& tmp) {
    const std::string py = pillow_python();
    const std::string out = tmp / "pillow.out";
    const std::string cmd = py +
                            " -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                            "open(sys.argv[2], \"wb\").write((\"%d %d %s\\n\" % (im.size + (im.mode,))).encode() + "
                            "im.convert(\"RGBA\").tobytes())' '" +
                            path + "' '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const auto bytes = read_bytes(out);
    PillowImage r;
    std::size_t nl = 0;
    while (nl < bytes.size() && bytes[nl] != '\n') ++nl;
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(nl));
    char mode[16] = {};
    if (std::sscanf(head.c_str(), "%u %u %15s", &r.width, &r.height, mode) != 3) return std::nullopt;
    r.mode = mode;
    r.rgba.assign(bytes.begin() + static_cast<long>(nl) + 1, bytes.end());
    return r;
}

}  // namespace vellumo::test
