/*
 * Splits POSIX path strings into parent, file name, stem and extension, folds names into clash
 * keys, and creates folders. Output naming runs from unique_path into FolderNames, which reads a
 * folder once and keys every entry by name_key; take_numbered then tries numbered_name candidates
 * from a per-key counter, so later clashes on one name continue where the last stopped.
 * create_dirs_below walks the part of a folder below its base one component at a time from an open
 * descriptor, opening each level relative to the last without following links.
 */
#include "imaging/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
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
    // lstat does not follow links, so a link whose target is missing still counts as taken.
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> path_parent(std::string_view path) {
    std::string_view p = trim_trailing_slashes(path);
    if (p.empty() || p == "/") return std::nullopt;
    const auto slash = p.rfind('/');
    // A bare name gives "" rather than nullopt; ensure_parent treats both as nothing to create.
    if (slash == std::string_view::npos) return std::string();
    std::string_view parent = p.substr(0, slash);
    // "/a" -> "/"; "a//b" -> "a"
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    // Only a slash at position 0 leaves this empty: "/a" gives "/".
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

std::optional<std::string> path_file_name(std::string_view path) {
    std::string_view p = trim_trailing_slashes(path);
    if (p.empty() || p == "/") return std::nullopt;
    const auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // "a/.." and "a/." have no file name.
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
    // "x." has a dot past position 0, so its extension is "" rather than nullopt.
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
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above and stay unchanged.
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

Status create_dirs_below(const std::string& base, const std::string& folder) {
    std::string_view rest(folder);
    if (!rest.starts_with(base)) return fail(os_error_text(EXDEV));
    rest.remove_prefix(base.size());
    // The prefix test is textual: with base "/out", "/outx/y" leaves "x/y", which starts without
    // "/" and is refused.
    if (!rest.empty() && rest.front() != '/' && !base.ends_with('/')) return fail(os_error_text(EXDEV));
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        const std::string part(rest.substr(0, rest.find('/')));
        rest.remove_prefix(part.size());
        if (part == "." || part == "..") {
            ::close(fd);
            return fail(os_error_text(EINVAL));
        }
        // An existing entry is accepted here; the openat below decides whether it is a folder.
        if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int e = errno;
            ::close(fd);
            return fail(os_error_text(e));
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before fstatat can overwrite it.
        int e = errno;
        // A link is refused as one (the system says "Not a directory" for a link to a folder).
        struct stat st {};
        if (next < 0 && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            e = ELOOP;
        ::close(fd);
        if (next < 0) return fail(os_error_text(e));
        fd = next;
    }
    ::close(fd);
    return {};
}

std::string path_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string name_key(std::string_view name) {
    if (!is_valid_utf8(name)) return ascii_lower(name);
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    gchar* normal = g_utf8_normalize(folded, -1, G_NORMALIZE_NFC);
    // When normalisation returns null, the case-folded text alone is the key.
    std::string out(normal ? normal : folded);
    g_free(normal);
    g_free(folded);
    return out;
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
    const std::string stem = path_stem(name).value_or(std::string(name));
    const auto ext = path_extension(name);
    // "x." with n 2 gives "x_2.", since an empty extension still gets its dot back.
    std::string out = stem + "_" + std::to_string(n);
    if (ext) out += "." + *ext;
    return out;
}

FolderNames::FolderNames(const std::string& folder) {
    // An empty folder means the current directory, matching path_parent's "" for a bare name.
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string key = name_key(name);
        // take later adds to keys_ alone, so on_disk reports only entries read from the folder.
        keys_.insert(key);
        // When two entries fold to one key, emplace keeps the first one read.
        disk_.emplace(std::move(key), std::string(name));
    }
    ::closedir(d);
}

const std::string* FolderNames::on_disk(std::string_view name) const {
    auto it = disk_.find(name_key(name));
    return it == disk_.end() ? nullptr : &it->second;
}

std::string FolderNames::take_numbered(std::string_view name) {
    // The counter is a reference into next_, starting at 1 per key, so increments persist across
    // calls.
    std::uint64_t& n = next_.try_emplace(name_key(name), 1).first->second;
    for (;; ++n) {
        std::string candidate = numbered_name(name, n);
        if (taken(candidate)) continue;
        take(candidate);
        // The counter moves past the name just given, so the next call for this key starts at n +
        // 1.
        ++n;
        return candidate;
    }
}

std::string unique_path(const std::string& wanted) {
    const auto name = path_file_name(wanted);
    if (!name) return wanted;
    const std::string folder = path_parent(wanted).value_or("");
    // A clash in letter case alone counts too, so the folder is read even when the exact name is free.
    FolderNames names(folder);
    // exists still catches an entry of the exact name when the folder could not be read and names
    // holds nothing.
    if (!names.taken(*name) && !exists(wanted)) return wanted;
    // With an empty folder path_join gives the numbered name alone, a path relative like the
    // wanted one.
    return path_join(folder, names.take_numbered(*name));
}

}  // namespace vellumo
