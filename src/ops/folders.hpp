// Image information and folder listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.hpp"

namespace vellumo {

struct ImageInfo {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string path;
    std::string file_size;
    std::optional<int> orientation;  // set when asked for upright sizes: the EXIF orientation applied (1..8)
    std::optional<std::string> relative_path;  // set in a listing of a tree: the path below the listed folder
};

struct FolderStats {
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint64_t count = 0;
    // Files of a listed type the listing leaves out, so the page can say so: those no decoder could read (a
    // text file named .jpg, an empty .png), and those whose names are not valid UTF-8 (no path the page holds
    // could name them again).
    std::uint64_t unreadable = 0;
    std::uint64_t unnamed = 0;
};

// "0 bytes", "1.50 KB", "4.88 MB", "1.00 GB" (a KB is 1024 bytes, an MB 1000 KB, a GB 1000 MB).
std::string format_file_size(std::uint64_t n);

// Whether a folder listing shows the file: its extension (any letter case) is marked listed in the format
// table.
bool is_listed_image_name(std::string_view name);

// With `upright`, sizes are those of the picture turned by its EXIF orientation, and each info names the
// orientation it applied.
Result<ImageInfo> get_image_info(const std::string& path, bool upright = false);
// With `recursive`, the listing takes in the sub-folders too, at most kMaxFolderDepth levels down: hidden
// folders, symbolic links to folders and the results' own folders ("crp_pics", "mrg_pics", "rds_pics") are
// passed by. Entries then carry their path below `folder` and come in the order of those paths, compared
// component by component.
inline constexpr int kMaxFolderDepth = 32;
// With `skipped`, each listed-type file it left out is added there with the reason, as the user reads it.
struct SkippedFile {
    std::string path;
    std::string reason;
};
Result<std::vector<ImageInfo>> get_folder_images(const std::string& folder, bool upright = false,
                                                 bool recursive = false,
                                                 std::vector<SkippedFile>* skipped = nullptr);
// Taken over exactly the images get_folder_images lists, with the counts of the files it left out.
Result<FolderStats> get_folder_stats(const std::string& folder, bool upright = false, bool recursive = false);

}  // namespace vellumo
