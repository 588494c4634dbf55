// Helpers shared by the test suites: fixture paths, scratch folders, small synthetic images.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/image.hpp"

namespace vellumo::test {

inline std::string fixture(const std::string& rel) { return std::string(VELLUMO_FIXTURES) + "/" + rel; }

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellumo-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Deterministic test pattern: every sample depends on (x, y, channel), so misplaced pixels show.
inline Image pattern(std::uint32_t w, std::uint32_t h, Layout layout) {
    Image img = *Image::create(w, h, layout);
    const unsigned ch = channels(layout);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < ch; ++c) {
                const std::uint32_t v = (x * 37u + y * 91u + c * 53u) & 0xff;
                const std::size_t i = (std::size_t{y} * w + x) * ch + c;
                switch (sample_type(layout)) {
                    case SampleType::U8: img.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(v); break;
                    case SampleType::U16: img.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(v * 257 + x); break;
                    case SampleType::F32: img.samples<float>()[i] = static_cast<float>(v) / 255.0f; break;
                }
            }
    return img;
}

inline bool file_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace vellumo::test
