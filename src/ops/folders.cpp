#include "ops/folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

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

// The images a folder listing shows, unsorted; a folder that cannot be read gives the system's text. The
// statistics are taken over exactly these, so a crop sized by them fits every listed image.
Result<std::vector<ImageInfo>> listed_images(const std::string& folder, bool upright) {
    auto dir = open_dir(folder);
    if (!dir) return std::unexpected(dir.error());
    std::vector<ImageInfo> out;
    while (const dirent* e = ::readdir(dir->get())) {
        const std::string path = join(folder, e->d_name);
        if (!is_listed_image_file(path, e->d_name)) continue;
        auto dims = read_dimensions(path);
        if (!dims) {
            auto img = open_image(path);
            if (!img) continue;
            dims = std::pair{img->width(), img->height()};
        }
        if (!is_valid_utf8(e->d_name)) continue;
        const int o = turn_dimensions(path, upright, *dims);
        out.push_back(ImageInfo{e->d_name, dims->first, dims->second, utf8_lossy(path), size_text(path),
                                upright ? std::optional<int>(o) : std::nullopt});
    }
    return out;
}

}  // namespace

Result<std::vector<ImageInfo>> get_folder_images(const std::string& folder, bool upright) {
    auto out = listed_images(folder, upright);
    if (!out) return fail("Cannot read folder '" + folder + "': " + out.error());
    std::stable_sort(out->begin(), out->end(),
                     [](const ImageInfo& a, const ImageInfo& b) { return a.name < b.name; });
    return out;
}

Result<FolderStats> get_folder_stats(const std::string& folder, bool upright) {
    auto list = listed_images(folder, upright);
    if (!list) return std::unexpected(list.error());
    if (list->empty()) return fail("No images found in folder");
    FolderStats s;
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
