// The rules of the local-file scheme: which paths it may serve, their content types, and Range requests.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellumo::host {

// Content type of an image file by extension, from the format table; nullopt when the extension has none
// there.
std::optional<std::string_view> image_content_type(std::string_view path);

// What the local-file scheme may serve: only files the user reached by their own actions, never a path a page
// script merely names.
//   - a file chosen in the open dialog or dropped onto a window (admit_chosen, admit_dropped);
//   - the folder of such a file, and a dropped folder: a listing of exactly that folder (a command flagged
//     kListsFolder: get_folder_images) admits the images it answers, since the page lists the folder of the
//     user's choice;
//   - nothing else any command answers: get_image_info and get_folder_images take whatever path the page
//     sends, so their answers admit nothing by themselves.
// Each file is admitted with its identity: the path it was reached at with every link resolved, and its
// device and inode. The scheme serves it only while that path still opens, without following a link, as a
// regular file with the same identity, so an admitted name later swapped for a link, a FIFO, a folder or
// another file serves nothing. A command that rewrites an admitted file in place (crop or watermark with the
// originals replaced, or the undo of such a batch) renews its identity. Shared by the command lanes, the
// main thread and the scheme's workers.
struct AdmittedFile {
    std::string open_path;  // the file's path with every link resolved when it was admitted
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

class FileAllowList {
  public:
    // A file the user chose: its folder is admitted, and the file itself when it names an image by its
    // extension and is a regular file; answers whether the file was admitted.
    bool admit_chosen(const std::string& path);
    // A dropped path: a folder is admitted as a folder, anything else as a chosen file.
    void admit_dropped(const std::string& path);
    // After a command answered `value` for `args_json`: a listing of an admitted folder admits its images; a
    // write command renews the identity of admitted files it wrote. Other answers admit nothing. What a
    // command is comes from the flags of its row in the command table.
    void admit_from_command(std::string_view command, std::string_view args_json,
                            const nlohmann::json& value);

    std::optional<AdmittedFile> find(const std::string& path) const;
    bool allows(const std::string& path) const { return find(path).has_value(); }

    // Whether a command from a window may read or write `path`: an admitted file, or any path below a folder
    // the user reached (the folder of a chosen file, a dropped folder), written without "." or ".." parts.
    bool permits(const std::string& path) const;
    // Every path a command's arguments (JSON text) name (see command_paths) must be permitted; the error
    // names the first that is not. vellumo-cmd, a local user's own tool, checks nothing.
    std::expected<void, std::string> check_command(std::string_view args_json) const;

  private:
    bool admit_file(const std::string& path);
    // Undo put originals back in place of results: every admitted path that holds a regular file is taken at
    // that file (one whose file went away or became a link, a FIFO or a folder keeps its old identity and so
    // serves nothing).
    void renew_admitted();
    bool folder_admitted(const std::string& folder) const;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, AdmittedFile> files_;
    std::unordered_set<std::string> folders_;
};

// An admitted file opened for serving: the descriptor (owned) and its size.
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;
    OpenedFile() = default;
    OpenedFile(int f, std::uint64_t s) : fd(f), size(s) {}
    OpenedFile(OpenedFile&& o) noexcept : fd(std::exchange(o.fd, -1)), size(o.size) {}
    OpenedFile& operator=(OpenedFile&& o) noexcept {
        std::swap(fd, o.fd);
        size = o.size;
        return *this;
    }
    ~OpenedFile();
    int release() { return std::exchange(fd, -1); }
};

// Why the scheme refuses a request: an HTTP status, its reason phrase and a text for the body.
struct Refusal {
    int status;
    const char* reason;
    std::string text;
};

// The paths a command's arguments name: every string member whose key ends in "path" or "folder" (any letter
// case: `path`, `folder`, `outputFolder`, `basePath`, `save_path`, ...) at the top level and in its `task` or
// each of its `tasks`. A rule rather than a list, so a path argument added later is checked too. Empty
// strings (no output folder) and strings holding a NUL (which the commands refuse) name nothing. Read as the
// text streams by, without building the arguments' tree (a batch may hold a million tasks); text that is not
// JSON names nothing (the command refuses it itself).
std::vector<std::string> command_paths(std::string_view args_json);

// Opens an admitted file for serving: without following a link or blocking on a FIFO, then checks that the
// descriptor is a regular file with the admitted identity, and that it is no larger than any image of its
// format can be. `path` is the requested path (for its content type and format).
std::expected<OpenedFile, Refusal> open_admitted(const AdmittedFile& file, const std::string& path);

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

enum class RangeKind { None, Satisfiable, Unsatisfiable };

struct RangeRequest {
    RangeKind kind = RangeKind::None;
    ByteRange range{};
};

// Parses one "bytes=" range against a file of `size` bytes ("bytes=0-99", "bytes=100-", "bytes=-500"). A
// header we do not understand (several ranges, other units) is treated as absent, so the whole file is sent.
RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace vellumo::host
