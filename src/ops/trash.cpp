#include "ops/trash.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "imaging/io.hpp"
#include "imaging/paths.hpp"

namespace vellumo {
namespace {

struct TrashDir {
    std::string path;    // holds files/ and info/
    std::string topdir;  // "" for the home trash: its Path keys are absolute
};

std::string home_folder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// $XDG_DATA_HOME/Trash; a relative $XDG_DATA_HOME is ignored, as the base directory rules say.
std::string home_trash_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data && data[0] == '/' ? data : path_join(home_folder(), ".local/share");
    return path_join(base, "Trash");
}

std::optional<dev_t> device_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The device of a path that may not exist yet: that of its nearest existing folder.
std::optional<dev_t> device_of_nearest(std::string path) {
    for (;;) {
        if (auto d = device_of(path)) return d;
        auto parent = path_parent(path);
        if (!parent || parent->empty() || *parent == path) return std::nullopt;
        path = *parent;
    }
}

// The mount point above `path`: the highest folder on the same device.
std::string top_directory(const std::string& path, dev_t dev) {
    std::string top = path_parent(path).value_or("/");
    for (;;) {
        auto up = path_parent(top);
        if (!up || up->empty() || *up == top || device_of(*up) != dev) return top;
        top = *up;
    }
}

// A trash folder with files/ and info/ made (0700) where missing.
bool prepared(const std::string& trash) {
    for (const char* sub : {"", "/files", "/info"}) {
        const std::string p = trash + sub;
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

// $topdir/.Trash/$uid when an administrator made $topdir/.Trash: a sticky folder that is not a link.
std::optional<std::string> shared_top_trash(const std::string& topdir) {
    const std::string shared = path_join(topdir, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))
        return std::nullopt;
    std::string mine = path_join(shared, std::to_string(::getuid()));
    if (!prepared(mine)) return std::nullopt;
    return mine;
}

// $topdir/.Trash-$uid: made by us if missing, and used only when it is our own folder, not a link.
std::optional<std::string> own_top_trash(const std::string& topdir) {
    std::string mine = path_join(topdir, ".Trash-" + std::to_string(::getuid()));
    if (!prepared(mine)) return std::nullopt;
    struct stat st {};
    if (::lstat(mine.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    return mine;
}

Result<TrashDir> trash_for(const std::string& original) {
    const auto dev = device_of(original);
    if (!dev) return fail(os_error_text(errno));
    const std::string home = home_trash_path();
    if (device_of_nearest(home) != *dev) {
        const std::string topdir = top_directory(original, *dev);
        if (auto t = shared_top_trash(topdir)) return TrashDir{*t, topdir};
        if (auto t = own_top_trash(topdir)) return TrashDir{*t, topdir};
        // No trash on the file's own file system: the home trash takes a copy.
    }
    if (auto made = create_dir_all(path_parent(home).value_or("/")); !made)
        return std::unexpected(made.error());
    if (!prepared(home)) return fail(os_error_text(errno));
    return TrashDir{home, ""};
}

// The Path key: absolute in the home trash, relative to $topdir in a top-directory trash.
std::string path_field(const TrashDir& t, const std::string& original) {
    if (t.topdir.empty()) return percent_encode_path(original);
    std::string_view rel = original;
    rel.remove_prefix(t.topdir == "/" ? 1 : t.topdir.size() + 1);
    return percent_encode_path(rel);
}

bool lexists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Temporary files that a killed claim or copy left in a trash go the first time this process uses it.
void remove_stale_temporaries_once(const TrashDir& t) {
    static std::mutex mutex;
    static std::set<std::string> done;
    std::lock_guard lock(mutex);
    if (!done.insert(t.path).second) return;
    remove_stale_temporaries(t.path + "/info");
    remove_stale_temporaries(t.path + "/files");
}

// Creates info/NAME.trashinfo for a free NAME (its file in files/ absent too); the info file is the claim. It
// is written whole under a temporary name and renamed into place only where no file has the name, so a
// .trashinfo is never seen half written, even after a kill -9.
Result<TrashEntry> claim_name(const TrashDir& t, const std::string& original, const std::string& text) {
    const std::string info_dir = t.path + "/info";
    remove_stale_temporaries_once(t);
    const std::string name = path_file_name(original).value_or("file");
    const std::span bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    for (std::uint64_t n = 0;; ++n) {
        const std::string candidate = n == 0 ? name : numbered_name(name, n);
        TrashEntry e{original, path_join(t.path + "/files", candidate),
                     path_join(info_dir, candidate + ".trashinfo")};
        if (lexists(e.file)) continue;
        auto claimed = write_file_atomic(e.info, bytes, Existing::Refuse);
        if (claimed) return e;
        if (claimed.error() != os_error_text(EEXIST)) return std::unexpected(claimed.error());
    }
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Moves `from` to `to` without replacing anything: a rename, or across file systems a copy and removal.
Status move_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS) {
        if (lexists(to)) return fail(os_error_text(EEXIST));
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
    }
    if (errno != EXDEV) return fail(os_error_text(errno));
    if (auto copied = copy_file_atomic(from, to, false); !copied) return copied;
    if (::unlink(from.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("/-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::string trashinfo_text(const std::string& path_field, const std::string& deleted) {
    return "[Trash Info]\nPath=" + path_field + "\nDeletionDate=" + deleted + "\n";
}

Result<TrashEntry> reserve_in_trash(const std::string& original) {
    auto t = trash_for(original);
    if (!t) return std::unexpected(t.error());
    return claim_name(*t, original, trashinfo_text(path_field(*t, original), local_time_text()));
}

Status keep_copy_in_trash(const TrashEntry& e) {
    if (::link(e.original.c_str(), e.file.c_str()) != 0) {
        // Another file system (the home trash standing in), or one without hard links: a full copy.
        if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP) return fail(os_error_text(errno));
        if (auto copied = copy_file_atomic(e.original, e.file, false); !copied) return copied;
    }
    // The trash's entry must be durable before the result's rename can be.
    sync_folder(path_parent(e.file).value_or("/"));
    return {};
}

Status move_to_trash(const TrashEntry& e) {
    return move_without_replacing(e.original, e.file);
}

void withdraw_from_trash(const TrashEntry& e) {
    if (lexists(e.file)) {
        if (!same_file(e.original, e.file)) return;  // the only copy now: it stays in the trash
        ::unlink(e.file.c_str());
    }
    ::unlink(e.info.c_str());
}

Status restore_from_trash(const TrashEntry& e, bool replace) {
    if (!lexists(e.file)) return fail("The original is no longer in the Trash");
    if (replace) {
        if (::rename(e.file.c_str(), e.original.c_str()) != 0) {
            if (errno != EXDEV) return fail(os_error_text(errno));
            if (auto copied = copy_file_atomic(e.file, e.original, true); !copied) return copied;
            ::unlink(e.file.c_str());
        }
    } else if (auto moved = move_without_replacing(e.file, e.original); !moved) {
        if (moved.error() == os_error_text(EEXIST)) return fail("Another file now has the original's name");
        return moved;
    }
    ::unlink(e.info.c_str());
    return {};
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    auto fa = ReadFile::open(a);
    auto fb = ReadFile::open(b);
    if (!fa || !fb) return false;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::uint64_t at = 0; at < fa->size(); at += kChunk) {
        auto ca = fa->read_at(at, kChunk);
        auto cb = fb->read_at(at, kChunk);
        if (!ca || !cb || *ca != *cb) return false;
        if (ca->empty()) break;
    }
    return true;
}

}  // namespace vellumo
