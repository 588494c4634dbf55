// Helpers for the tests of our own codecs: pixels as raw bytes in file order, and independent readers
// (ImageMagick, Pillow) run as separate programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/image.hpp"

namespace vellumo::test {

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

// Standard output of a shell command, or nothing with ok = false when it fails.
inline std::vector<std::uint8_t> run_output(const std::string& cmd, bool& ok) {
    std::vector<std::uint8_t> out;
    ok = false;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::uint8_t buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    ok = ::pclose(p) == 0;
    return out;
}

inline bool have_command(const std::string& cmd) {
    return std::system(("command -v " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick's reading of a file as raw samples: map is gray, graya, rgb or rgba; depth 8 or 16.
inline std::vector<std::uint8_t> imagemagick_raw(const std::string& path, const std::string& map, int depth, bool& ok) {
    return run_output("convert '" + path + "' -depth " + std::to_string(depth) + " -endian MSB " + map + ":- 2>/dev/null",
                      ok);
}

// A Python that has Pillow: the one on PATH, else the system's own; empty when neither has it.
inline std::string pillow_python() {
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(py) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) return py;
    return {};
}

}  // namespace vellumo::test
