/*
 * Holds the allow list behind the local-file scheme, the check applied to window commands, and the
 * helpers that serve a file. Paths enter FileAllowList through admit_dropped, admit_chosen and
 * admit_from_command. Files end in admit_file, which records the resolved path with its device and
 * inode, and folders go into the folders_ set. A window command goes through check_command, where
 * PathScan streams the arguments and permits tests each named path. Serving looks a path up with
 * find, reopens it with open_admitted to confirm the same identity, and cuts the body with
 * parse_range. One mutex guards both collections.
 */
#include "host/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "app/commands.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/io.hpp"
#include "imaging/load.hpp"
#include "imaging/paths.hpp"

namespace vellumo::host {

std::optional<std::string_view> image_content_type(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // Only a dot after the last slash counts: "/a.b/c" has no extension, while "/a/.png" gives
    // "png".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    // The format table names a content type only for extensions of formats a codec reads (so never SVG,
    // which can carry scripts).
    const codecs::Extension* e = codecs::extension_entry(path.substr(dot + 1));
    // An extension missing from the table, or listed with an empty content type, yields nullopt.
    if (!e || e->mime.empty()) return std::nullopt;
    return e->mime;
}

namespace {

// Trailing separators do not make another folder ("/a/b/" is "/a/b").
std::string folder_key(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    // "/a/b//" becomes "/a/b", while "/" and "//" both end as "/".
    return std::string(folder);
}

// Opens without following a final link and without blocking on a FIFO or device.
int open_no_follow(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// The save paths of a write command's task, or of a bulk job's tasks.
std::vector<std::string> save_paths(unsigned flags, const nlohmann::json& args) {
    // Only a non-batch command's `task` or a batch command's `tasks` array is read; a save_path
    // that is not a string is skipped.
    std::vector<std::string> out;
    auto take = [&out](const nlohmann::json& task) {
        if (!task.is_object()) return;
        auto it = task.find("save_path");
        if (it != task.end() && it->is_string()) out.push_back(it->get<std::string>());
    };
    if (!(flags & app::kBatch) && args.contains("task")) take(args["task"]);
    if ((flags & app::kBatch) && args.contains("tasks") && args["tasks"].is_array())
        for (const auto& task : args["tasks"]) take(task);
    return out;
}

}  // namespace

OpenedFile::~OpenedFile() {
    if (fd >= 0) ::close(fd);
}

// The identity is taken from a descriptor opened at the resolved path without following links, so
// a link swapped in after realpath is refused. The map key is the path as given, not the resolved
// one.
bool FileAllowList::admit_file(const std::string& path) {
    if (path.empty() || path.front() != '/' || !image_content_type(path)) return false;
    // realpath allocates the result, which is copied into the record and freed before anything can
    // return.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    AdmittedFile file{real, 0, 0};
    std::free(real);
    OpenedFile opened(open_no_follow(file.open_path), 0);
    struct stat st {};
    // The temporary OpenedFile closes the descriptor on every return path.
    if (opened.fd < 0 || ::fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    // The lock covers only the insert; the file-system calls above run without it.
    std::lock_guard lock(mutex_);
    // Admitting a path again replaces its old identity, which is how a rewritten file is renewed.
    files_.insert_or_assign(path, std::move(file));
    return true;
}

bool FileAllowList::folder_admitted(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    return folders_.contains(folder_key(folder));
}

bool FileAllowList::admit_chosen(const std::string& path) {
    struct stat st {};
    // Relative, missing or directory paths admit nothing, not even a folder.
    if (!path.starts_with('/') || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // The parent folder goes in before admit_file runs, so it stays admitted even when the file is
    // refused (for example, one without an image extension).
    if (auto parent = path_parent(path); parent && !parent->empty()) {
        std::lock_guard lock(mutex_);
        folders_.insert(folder_key(*parent));
    }
    return admit_file(path);
}

void FileAllowList::admit_dropped(const std::string& path) {
    struct stat st {};
    // A relative or missing dropped path is ignored.
    if (!path.starts_with('/') || ::stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        admit_chosen(path);
        return;
    }
    std::lock_guard lock(mutex_);
    folders_.insert(folder_key(path));
}

void FileAllowList::admit_from_command(std::string_view command, std::string_view args_json,
                                       const nlohmann::json& value) {
    const unsigned flags = app::command_flags(command);
    // A restoring command renews every admitted file without reading its arguments.
    if (flags & app::kRestoresFiles) return renew_admitted();
    const bool listing = flags & app::kListsFolder;
    const bool write = flags & app::kWritesFiles;
    if (!listing && !write) return;
    // Parsed without exceptions: malformed text gives a discarded value, which is not an object,
    // so nothing is admitted.
    const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (!args.is_object()) return;
    if (listing) {
        // Only a listing of a folder the user reached, and only the entries directly inside it.
        auto folder = args.find("folder");
        if (folder == args.end() || !folder->is_string() || !value.is_array()) return;
        const std::string key = folder_key(folder->get<std::string>());
        // folder_admitted trims again, which leaves an already trimmed key unchanged.
        if (!folder_admitted(key)) return;
        for (const auto& rec : value) {
            auto p = rec.is_object() ? rec.find("path") : rec.end();
            if (p == rec.end() || !p->is_string()) continue;
            const std::string path = p->get<std::string>();
            // Entries are admitted only when their trimmed parent equals the listed folder's key.
            if (folder_key(path_parent(path).value_or("")) == key) admit_file(path);
        }
        return;
    }
    // A file written in place of an admitted one (originals replaced) is the same picture the user chose,
    // under a new inode: renew its identity so the page can show the result.
    for (const std::string& path : save_paths(flags, args))
        if (allows(path)) admit_file(path);
}

namespace {

// The suffix test ignores letter case; `tail` is lowercase. "outputFolder" and "basePath" match,
// while "paths" does not.
bool names_a_path(std::string_view key) {
    const auto ends_with = [key](std::string_view tail) {
        if (key.size() < tail.size()) return false;
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(key[key.size() - tail.size() + i])) != tail[i])
                return false;
        return true;
    };
    return ends_with("path") || ends_with("folder");
}

// Collects the path strings of the top-level object and of `task` and each element of `tasks`.
class PathScan : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit PathScan(std::vector<std::string>& out) : out_(out) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Strings inside arrays never count, since an array's level is Tasks or Other.
    bool string(string_t& value) override {
        // A string holding a NUL names no file: the command refuses it with its own text.
        if (!open_.empty() && (open_.back() == Level::Top || open_.back() == Level::Task) &&
            names_a_path(key_) && !value.empty() && value.find('\0') == std::string::npos)
            out_.push_back(value);
        return true;
    }
    // The first object is Top. An object under Top's "task" key, or directly in the tasks array,
    // is a Task, and deeper ones are Other, so their paths are not collected. Clearing key_ stops
    // the parent's key from applying inside the new object.
    bool start_object(std::size_t) override {
        Level level = Level::Other;
        if (open_.empty())
            level = Level::Top;
        else if ((open_.back() == Level::Top && key_ == "task") || open_.back() == Level::Tasks)
            level = Level::Task;
        open_.push_back(level);
        key_.clear();
        return true;
    }
    bool key(string_t& k) override {
        key_ = k;
        return true;
    }
    bool end_object() override { return close(); }
    // With {"tasks":[{"save_path":"/o/a.png"}]}, the array is Tasks and its object is Task, so
    // "/o/a.png" is collected.
    bool start_array(std::size_t) override {
        open_.push_back(!open_.empty() && open_.back() == Level::Top && key_ == "tasks" ? Level::Tasks
                                                                                        : Level::Other);
        return true;
    }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse return false, so command_paths returns nothing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Level { Top, Task, Tasks, Other };
    bool close() {
        open_.pop_back();
        return true;
    }
    std::vector<std::string>& out_;
    std::vector<Level> open_;
    std::string key_;
};

}  // namespace

std::vector<std::string> command_paths(std::string_view args_json) {
    std::vector<std::string> out;
    PathScan scan(out);
    // Paths gathered before a syntax error are dropped too.
    if (!nlohmann::json::sax_parse(args_json, &scan)) return {};
    return out;
}

bool FileAllowList::permits(const std::string& path) const {
    if (!path.starts_with('/')) return false;
    // "/a/./b", "/a/../b": a folder's prefix must not be a way out of it.
    for (std::string_view rest = path; !rest.empty();) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "." || part == "..") return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    std::lock_guard lock(mutex_);
    if (files_.contains(path)) return true;
    // For "/pics/sub/a.png", the lookup tries "/pics/sub/a.png", "/pics/sub", "/pics" and "/" in
    // turn, and returns false once "/" misses.
    for (std::string folder = folder_key(path);;) {
        if (folders_.contains(folder)) return true;
        if (folder.size() <= 1) return false;
        const auto slash = folder.rfind('/');
        folder = folder_key(folder.substr(0, slash == 0 ? 1 : slash));
    }
}

// Stops at the first path that is not permitted; text naming no path passes.
std::expected<void, std::string> FileAllowList::check_command(std::string_view args_json) const {
    for (const std::string& path : command_paths(args_json))
        if (!permits(path))
            return std::unexpected("Not allowed: " + path + " is not a file or folder the user chose");
    return {};
}

// Paths are copied under the lock and re-admitted after it is released, because admit_file takes
// the same non-recursive mutex.
void FileAllowList::renew_admitted() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, file] : files_) paths.push_back(path);
    }
    // Only a regular file in the path's own place: a link put there since is not followed to its target.
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) admit_file(path);
    }
}

// A copy is returned, so the caller holds no lock while opening the file.
std::optional<AdmittedFile> FileAllowList::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

std::expected<OpenedFile, Refusal> open_admitted(const AdmittedFile& file, const std::string& path) {
    OpenedFile opened(open_no_follow(file.open_path), 0);
    if (opened.fd < 0) {
        const int e = errno;
        // O_NOFOLLOW makes open fail with ELOOP when the final component is a link.
        if (e == ELOOP) return std::unexpected(Refusal{403, "Forbidden", "This file was replaced by a link"});
        if (e == ENOENT) return std::unexpected(Refusal{404, "Not Found", os_error_text(e)});
        return std::unexpected(Refusal{403, "Forbidden", os_error_text(e)});
    }
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0)
        return std::unexpected(Refusal{500, "Internal Error", os_error_text(errno)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(Refusal{404, "Not Found", "Not a regular file"});
    // Matching device and inode ties the descriptor to the file recorded at admission.
    if (st.st_dev != file.device || st.st_ino != file.inode)
        return std::unexpected(Refusal{403, "Forbidden", "This file is not the one the user chose"});
    opened.size = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t head[codecs::kSignatureBytes];
    // pread reads from offset 0 without moving the descriptor's offset; a failed or empty read
    // leaves an empty span.
    const ssize_t n = ::pread(opened.fd, head, sizeof head, 0);
    const std::span<const std::uint8_t> first(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (auto ok = check_image_file_size(path, first, opened.size); !ok)
        return std::unexpected(Refusal{403, "Forbidden", ok.error()});
    return opened;
}

// For a 1000-byte file: "bytes=-500" gives 500–999, "bytes=-2000" gives 0–999, "bytes=100-" gives
// 100–999, "bytes=0-1999" gives 0–999, "bytes=1000-" is unsatisfiable, and "bytes=5-2" counts as
// no range.
RangeRequest parse_range(std::string_view header, std::uint64_t size) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    header = trim(header);
    if (!header.starts_with("bytes=")) return {};
    std::string_view range_text = trim(header.substr(6));
    if (range_text.find(',') != std::string_view::npos) return {};
    auto dash = range_text.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
    auto number = [](std::string_view s, std::uint64_t& v) {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size();
    };
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {
        // Suffix form: the last N bytes.
        if (!number(b, last)) return {};
        // A zero-length suffix, or any suffix of an empty file, is unsatisfiable.
        if (last == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
        std::uint64_t n = std::min(last, size);
        return {RangeKind::Satisfiable, {size - n, size - 1}};
    }
    if (!number(a, first)) return {};
    if (b.empty()) {
        // For an empty file, last is 0, and the first >= size test below then reports
        // unsatisfiable.
        last = size ? size - 1 : 0;
    } else {
        if (!number(b, last) || last < first) return {};
        last = std::min(last, size ? size - 1 : 0);
    }
    if (first >= size) return {RangeKind::Unsatisfiable, {}};
    return {RangeKind::Satisfiable, {first, last}};
}

}  // namespace vellumo::host
