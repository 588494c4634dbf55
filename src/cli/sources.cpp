#include "cli/sources.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "imaging/paths.hpp"

namespace vellumo::cli {
namespace {

// "DIR///" is "DIR", so joined paths read well; "/" stays.
std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
}

// Where the results of an argument go: -o DIR, nothing in place, else the sub-folder in `folder`.
std::string output_for_argument(const Settings& s, const std::string& folder) {
    if (s.in_place) return "";
    if (!s.output.empty()) return without_trailing_slashes(s.output);
    return joined(folder, std::string(sub_folder(s.subcommand)));
}

// A relative path below the working directory, its "." parts dropped ("./2024/a.jpg" is "2024/a.jpg"), or
// nullopt for an absolute path or one that climbs out with "..".
std::optional<std::string> relative_below_here(const std::string& path) {
    if (path.starts_with("/")) return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at <= path.size();) {
        const auto slash = std::min(path.find('/', at), path.size());
        const std::string_view part(path.data() + at, slash - at);
        at = slash + 1;
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        out += (out.empty() ? "" : "/") + std::string(part);
    }
    return out;
}

// Once per file, however many arguments name it (a file and its folder, a path spelt two ways).
class Seen {
  public:
    bool first_time(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return keys_.insert(path).second;
        return ids_.insert({st.st_dev, st.st_ino}).second;
    }

  private:
    std::set<std::pair<dev_t, ino_t>> ids_;
    std::set<std::string> keys_;
};

void add_folder(const Settings& s, const std::string& folder, Sources& out, Seen& seen) {
    std::vector<SkippedFile> skipped;
    auto list = get_folder_images(folder, s.upright, s.recursive, &skipped);
    if (!list) {
        out.problems.push_back({folder, list.error()});
        return;
    }
    // Files of an image type that do not open are reported, not passed by in silence.
    for (SkippedFile& f : skipped)
        if (seen.first_time(f.path)) out.problems.push_back({std::move(f.path), std::move(f.reason)});
    if (list->empty()) {
        out.problems.push_back({folder, "No images found in folder"});
        return;
    }
    const std::string output = output_for_argument(s, folder);
    for (ImageInfo& info : *list) {
        if (!seen.first_time(info.path)) continue;
        std::string relative = info.relative_path.value_or(info.name);
        out.images.push_back({std::move(info), output, std::move(relative)});
    }
}

void add_file(const Settings& s, const std::string& path, Sources& out, Seen& seen) {
    auto info = get_image_info(path, s.upright);
    if (!info) {
        out.problems.push_back({path, info.error()});
        return;
    }
    if (!seen.first_time(path)) return;
    const std::string folder = path_parent(path).value_or("");
    const auto below_here = relative_below_here(path);
    std::string relative = !s.output.empty() && below_here ? *below_here : info->name;
    out.images.push_back(
        {std::move(*info), output_for_argument(s, folder.empty() ? "." : folder), std::move(relative)});
}

}  // namespace

std::string_view sub_folder(Subcommand s) {
    switch (s) {
        case Subcommand::Reduce:
            return "rds_pics";
        case Subcommand::Crop:
            return "crp_pics";
        case Subcommand::Watermark:
            return "mrg_pics";
        case Subcommand::Info:
            break;
    }
    return "";
}

Sources collect_sources(const Settings& s) {
    Sources out;
    Seen seen;
    for (const std::string& given : s.paths) {
        const std::string path = without_trailing_slashes(given);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            out.problems.push_back(
                {path, std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) + ")"});
            continue;
        }
        if (S_ISDIR(st.st_mode))
            add_folder(s, path, out, seen);
        else
            add_file(s, path, out, seen);
    }
    return out;
}

}  // namespace vellumo::cli
