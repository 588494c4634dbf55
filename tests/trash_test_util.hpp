// Helpers for the Trash and undo tests: a private Trash and state folder, and our own reading of .trashinfo
// files, written from freedesktop.org's Trash layout rather than from the code under test.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "test_util.hpp"

namespace vellumo::test {

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A user's data and state folders of our own: the home trash is <dir>/data/Trash, the journals live in
// <dir>/state/vellumo.
class PrivateHome {
  public:
    PrivateHome() : data_("XDG_DATA_HOME", dir / "data"), state_("XDG_STATE_HOME", dir / "state") {}
    std::string trash() const { return dir / "data/Trash"; }
    std::string journals() const { return dir / "state/vellumo"; }
    TempDir dir;

  private:
    ScopedEnv data_;
    ScopedEnv state_;
};

struct TrashInfo {
    std::string path;  // decoded
    std::string deletion_date;
};

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%20" and the like back to bytes; nullopt for a broken escape.
inline std::optional<std::string> percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// A .trashinfo as freedesktop.org lays it out: the first line "[Trash Info]", then key=value lines with
// Path (URL-escaped) and DeletionDate (YYYY-MM-DDThh:mm:ss). nullopt when the file breaks the format.
inline std::optional<TrashInfo> read_trashinfo(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || line != "[Trash Info]") return std::nullopt;
    std::optional<std::string> path, date;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Path") {
            // Characters a URL may not hold unescaped make the file invalid.
            if (value.find_first_of(" #?\t") != std::string::npos) return std::nullopt;
            path = percent_decode(value);
            if (!path) return std::nullopt;
        }
        if (key == "DeletionDate") date = value;
    }
    if (!path || !date || date->size() != 19) return std::nullopt;
    for (std::size_t i = 0; i < 19; ++i) {
        const char c = (*date)[i];
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !(c >= '0' && c <= '9') : c != want) return std::nullopt;
    }
    return TrashInfo{*path, *date};
}

}  // namespace vellumo::test
