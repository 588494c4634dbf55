// Helpers shared by the test suites: fixture paths, scratch folders, small synthetic images.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/image.hpp"

namespace vellumo::test {

inline std::string fixture(const std::string& rel) {
    return std::string(VELLUMO_FIXTURES) + "/" + rel;
}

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
                    case SampleType::U8:
                        img.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(v);
                        break;
                    case SampleType::U16:
                        img.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(v * 257 + x);
                        break;
                    case SampleType::F32:
                        img.samples<float>()[i] = static_cast<float>(v) / 255.0f;
                        break;
                }
            }
    return img;
}

inline std::vector<std::uint8_t> base64_decode(std::string_view s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = val(c);
        if (v < 0) break;
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// The image inside a "data:image/png;base64," URL, decoded by our PNG reader; an empty image when it is not
// one.
inline Image decode_data_url(const std::string& url) {
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (!url.starts_with(prefix)) return {};
    const auto png = base64_decode(std::string_view(url).substr(prefix.size()));
    auto img = codecs::png_decode(png, {});
    return img ? std::move(*img) : Image{};
}

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline bool file_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Sample c of pixel (x, y) as a double, whatever the sample type.
inline double sample(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    const std::size_t i = (std::size_t{y} * img.width() + x) * img.channels() + c;
    switch (sample_type(img.layout())) {
        case SampleType::U8:
            return img.samples<std::uint8_t>()[i];
        case SampleType::U16:
            return img.samples<std::uint16_t>()[i];
        default:
            return img.samples<float>()[i];
    }
}

// Runs `check` as a user without special rights over files: directly when this process has none, in a child
// that takes the "nobody" user (65534) when it runs as root (root may write any file, so a refusal could not
// be seen). `owned` paths are given to that user first. Answers what `check` answered.
template <class Check>
bool as_plain_user(const std::vector<std::string>& owned, Check check) {
    if (::geteuid() != 0) return check();
    constexpr uid_t kNobody = 65534;
    for (const auto& p : owned)
        if (::lchown(p.c_str(), kNobody, kNobody) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok =
            ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && check();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vellumo::test
