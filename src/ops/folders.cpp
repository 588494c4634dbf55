#include "ops/folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/codecs/registry.hpp"
#include "imaging/io.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
#include "imaging/paths.hpp"

namespace vellumo {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

Result<DirPtr> open_dir(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return fail(os_error_text(errno));
    return DirPtr(d);
}

std::string join(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// A listed image is a regular file (a link to one counts) with a listed extension.
bool is_listed_image_file(const std::string& path, const char* name) {
    if (!is_listed_image_name(name)) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string size_text(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    return format_file_size(static_cast<std::uint64_t>(st.st_size));
}

// Stored dimensions turned by the file's orientation when `upright`; the orientation applied (1 when not
// asked).
int turn_dimensions(const std::string& path, bool upright, std::pair<std::uint32_t, std::uint32_t>& dims) {
    const int o = orientation_to_apply(path, upright);
    dims = upright_size(dims.first, dims.second, o);
    return o;
}

}  // namespace

std::string format_file_size(std::uint64_t n) {
    char buf[64];
    const double v = static_cast<double>(n);
    if (n < 1024)
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
    else if (n < 1024000)
        std::snprintf(buf, sizeof buf, "%.2f KB", v / 1024.0);
    else if (n < 1024000000)
        std::snprintf(buf, sizeof buf, "%.2f MB", v / 1024000.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f GB", v / 1024000000.0);
    return buf;
}

bool is_listed_image_name(std::string_view name) {
    const auto ext = path_extension(name);
    if (!ext) return false;
    const codecs::Extension* e = codecs::extension_entry(*ext);
    return e && e->listed;
}

Result<ImageInfo> get_image_info(const std::string& path, bool upright) {
    auto dims = read_dimensions(path);
    if (!dims) return fail("Cannot read image dimensions");
    const int o = turn_dimensions(path, upright, *dims);
    ImageInfo info;
    if (upright) info.orientation = o;
    info.name = utf8_lossy(path_file_name(path).value_or(""));
    info.width = dims->first;
    info.height = dims->second;
    info.path = path;
    info.file_size = size_text(path);
    return info;
}

namespace {

// The results' own folders: a tree listing never takes in what an earlier run wrote.
constexpr std::string_view kOutputFolders[] = {"crp_pics", "mrg_pics", "rds_pics"};

// A sub-folder a tree listing goes into: not hidden, not one of ours, and a folder itself, not a symbolic
// link to one (a link could lead out of the tree or round in a loop).
bool is_walked_folder(const std::string& path, const char* name) {
    if (name[0] == '.' || !is_valid_utf8(name)) return false;
    for (std::string_view o : kOutputFolders)
        if (o == name) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Walk {
    bool upright = false;
    bool recursive = false;
    std::vector<ImageInfo> out;
    std::uint64_t unreadable = 0;
    std::uint64_t unnamed = 0;
    std::vector<SkippedFile> skipped;  // the files the two counts count
};

// The images of `folder` (whose path below the listed folder is `rel`, "" for the listed folder itself) and,
// in a tree listing, of its sub-folders down to `depth_left` more levels.
Status list_folder(Walk& walk, const std::string& folder, const std::string& rel, int depth_left) {
    auto dir = open_dir(folder);
    if (!dir) return std::unexpected(dir.error());
    std::vector<std::pair<std::string, std::string>> subfolders;  // path, relative path
    while (const dirent* e = ::readdir(dir->get())) {
        const std::string path = join(folder, e->d_name);
        const std::string below = rel.empty() ? std::string(e->d_name) : rel + "/" + e->d_name;
        if (walk.recursive && depth_left > 0 && is_walked_folder(path, e->d_name)) {
            subfolders.emplace_back(path, below);
            continue;
        }
        if (!is_listed_image_file(path, e->d_name)) continue;
        if (!is_valid_utf8(e->d_name)) {
            ++walk.unnamed;
            walk.skipped.push_back({utf8_lossy(path), "The file name is not valid text"});
            continue;
        }
        auto dims = read_dimensions(path);
        if (!dims) {
            auto img = open_image(path);
            if (!img) {
                ++walk.unreadable;
                walk.skipped.push_back({utf8_lossy(path), img.error()});
                continue;
            }
            dims = std::pair{img->width(), img->height()};
        }
        const int o = turn_dimensions(path, walk.upright, *dims);
        walk.out.push_back(ImageInfo{e->d_name, dims->first, dims->second, utf8_lossy(path), size_text(path),
                                     walk.upright ? std::optional<int>(o) : std::nullopt,
                                     walk.recursive ? std::optional<std::string>(below) : std::nullopt});
    }
    dir = DirPtr{};  // one descriptor open per level at most while the walk goes down
    // A sub-folder that cannot be read is passed by: the rest of the tree still lists.
    for (const auto& [path, below] : subfolders) (void)list_folder(walk, path, below, depth_left - 1);
    return {};
}

// The images a folder listing shows, unsorted; a folder that cannot be read gives the system's text. The
// statistics are taken over exactly these, so a crop sized by them fits every listed image.
Result<Walk> listed_images(const std::string& folder, bool upright, bool recursive) {
    Walk walk{upright, recursive, {}, 0, 0, {}};
    if (auto ok = list_folder(walk, folder, "", kMaxFolderDepth); !ok) return std::unexpected(ok.error());
    return walk;
}

// Paths below the listed folder in order of their components ("a/z.jpg" before "a b/c.jpg"): "/" sorts
// before every other character.
bool relative_before(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
        return key(x) < key(y);
    });
}

}  // namespace

Result<std::vector<ImageInfo>> get_folder_images(const std::string& folder, bool upright, bool recursive,
                                                 std::vector<SkippedFile>* skipped) {
    auto walk = listed_images(folder, upright, recursive);
    if (!walk) return fail("Cannot read folder '" + folder + "': " + walk.error());
    if (skipped) std::ranges::move(walk->skipped, std::back_inserter(*skipped));
    auto* out = &walk->out;
    if (recursive)
        std::stable_sort(out->begin(), out->end(), [](const ImageInfo& a, const ImageInfo& b) {
            return relative_before(*a.relative_path, *b.relative_path);
        });
    else
        std::stable_sort(out->begin(), out->end(),
                         [](const ImageInfo& a, const ImageInfo& b) { return a.name < b.name; });
    return std::move(*out);
}

Result<FolderStats> get_folder_stats(const std::string& folder, bool upright, bool recursive) {
    auto walk = listed_images(folder, upright, recursive);
    if (!walk) return std::unexpected(walk.error());
    const auto* list = &walk->out;
    if (list->empty()) return fail("No images found in folder");
    FolderStats s;
    s.unreadable = walk->unreadable;
    s.unnamed = walk->unnamed;
    s.min_width = s.max_width = list->front().width;
    s.min_height = s.max_height = list->front().height;
    for (const ImageInfo& i : *list) {
        s.min_width = std::min(s.min_width, i.width);
        s.max_width = std::max(s.max_width, i.width);
        s.min_height = std::min(s.min_height, i.height);
        s.max_height = std::max(s.max_height, i.height);
    }
    s.count = list->size();
    return s;
}

}  // namespace vellumo
