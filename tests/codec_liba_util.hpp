// Shared by the PNG, JPEG, WebP, QOI and AVIF codec tests: the pixel formulas of tests/fixtures/liba/gen.py,
// an independent reader (tests/fixtures/liba/read_back.py) and a few byte-patching helpers.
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
#include "test_util.hpp"

namespace vellumo::liba_test {

using codecs::Buffer;
using codecs::Bytes;

// ---- the formulas the fixtures were made from (keep in step with gen.py) ----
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
    return test::read_bytes(test::fixture("liba/" + name));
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

inline std::string python() {
    return test::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Whether the system Python has Pillow (and so whether read_back.py can run).
inline bool reader_available() {
    static const bool ok = std::system((python() + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
    return ok;
}

// Writes the bytes to a scratch file and decodes them with read_back.py; nullopt when it cannot read them.
inline std::optional<ReadBack> read_back(const Buffer& bytes, const std::string& ext) {
    test::TempDir dir;
    const std::string in = dir / ("in." + ext), out = dir / "out.raw";
    test::write_bytes(in, bytes);
    const std::string cmd =
        python() + " " + test::fixture("liba/read_back.py") + " " + in + " " + out + " 2>/dev/null";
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

// Runs a shell command and returns what it printed; nullopt when it failed.
inline std::optional<std::string> run_output(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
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

}  // namespace vellumo::liba_test
