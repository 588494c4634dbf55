#include "imaging/paths.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imaging/io.hpp"

namespace vellumo {
namespace {

// The path without trailing separators ("/a/b/" -> "/a/b"); "/" stays "/".
std::string_view trim_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Whether a name is taken: any directory entry counts, also a symbolic link whose target is missing (the
// final rename, which never replaces an entry, would refuse it just the same).
bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> path_parent(std::string_view path) {
    std::string_view p = trim_trailing_slashes(path);
    if (p.empty() || p == "/") return std::nullopt;
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view parent = p.substr(0, slash);
    // "/a" -> "/"; "a//b" -> "a"
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

std::optional<std::string> path_file_name(std::string_view path) {
    std::string_view p = trim_trailing_slashes(path);
    if (p.empty() || p == "/") return std::nullopt;
    const auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == ".." || name == ".") return std::nullopt;
    return std::string(name);
}

std::optional<std::string> path_stem(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::optional<std::string> path_extension(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool is_valid_utf8(std::string_view s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string unicode_lower(std::string_view s) {
    const std::string valid = utf8_lossy(s);
    gchar* low = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(low);
    g_free(low);
    return out;
}

Status create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    auto is_dir = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int e = errno;
    if (e == ENOENT) {
        // Make the missing parents, then try again.
        if (auto parent = path_parent(path); parent && !parent->empty() && *parent != path)
            if (auto r = create_dir_all(*parent); !r) return r;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        e = errno;
    }
    // An existing folder (perhaps just made by another worker) is fine; a file of that name is not.
    if (e == EEXIST && is_dir()) return {};
    return fail(os_error_text(e));
}

Status ensure_parent(const std::string& path) {
    auto parent = path_parent(path);
    if (!parent || parent->empty()) return {};
    return create_dir_all(*parent);
}

// Candidates change only the stem's last character: a final digit d becomes (d + 1) mod 10, anything else
// gets "_1" appended. That cycle visits at most ten names. When all of them are taken, the search goes on
// with the original stem followed by "_10", "_11", "_12", ..., which never repeats, so it always ends on a
// name that does not exist.
std::string unique_path(const std::string& wanted) {
    if (!exists(wanted)) return wanted;

    auto stem_opt = path_stem(wanted);
    std::string stem = stem_opt && is_valid_utf8(*stem_opt) ? *stem_opt : "file";
    auto ext_opt = path_extension(wanted);
    std::string ext = ext_opt && is_valid_utf8(*ext_opt) ? *ext_opt : "";
    std::string folder = utf8_lossy(path_parent(wanted).value_or(""));

    auto build = [&](const std::string& s) {
        std::string name = s;
        if (!ext.empty()) name += "." + ext;
        if (folder.empty()) return name;
        if (folder.back() == '/') return folder + name;
        return folder + "/" + name;
    };

    const std::string original = stem;
    std::string current = stem;
    std::string first;
    for (int step = 0; step < 11; ++step) {
        if (!current.empty() && current.back() >= '0' && current.back() <= '9')
            current.back() = static_cast<char>('0' + (current.back() - '0' + 1) % 10);
        else
            current += "_1";
        if (step == 0)
            first = current;
        else if (current == first)
            break;  // the cycle is complete
        const std::string candidate = build(current);
        if (!exists(candidate)) return candidate;
    }
    for (unsigned long long n = 10;; ++n) {
        const std::string candidate = build(original + "_" + std::to_string(n));
        if (!exists(candidate)) return candidate;
    }
}

}  // namespace vellumo
