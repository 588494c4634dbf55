// The task records the page sends, one per image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vellumo {

// The two photo switches every task carries (both off unless the page sends them).
struct PhotoOptions {
    bool upright = false;        // apply the source's EXIF orientation first; coordinates are upright ones
    bool keep_metadata = false;  // write the source's ICC profile and EXIF block into the result
};

// How a task's result file is named and dated (off unless the page sends them).
struct ResultFile {
    std::string name_pattern;  // "" keeps the page's name; else fields as in ops/name_pattern.hpp
    bool keep_dates = false;   // the result gets the source's modification time
};

struct CropTask {
    std::string src_path;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
    std::int64_t x2 = 0;
    std::int64_t y2 = 0;
    std::string save_path;
    // A JPEG written as a JPEG: a rectangle whose left and top edges lie on the block grid is cut from the
    // coded blocks, keeping the source's quality; otherwise (or off) the pixels are cropped and encoded.
    bool lossless_jpeg = false;
    PhotoOptions photo{};
    ResultFile file{};
};

struct MergeTask {
    std::string base_path;
    std::string wm_path;
    std::uint32_t wm_w = 0;
    std::uint32_t wm_h = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    float opacity = 1.0f;
    float rotate_z = 0.0f;
    float rotate_x = 0.0f;
    float rotate_y = 0.0f;
    bool mirror = false;
    float perspective = 4.0f;
    std::string save_path;
    // A JPEG written as a JPEG: only the blocks whose pixels the mark changes are coded again, with the
    // source's tables; every other block is copied. Off, or where it cannot apply: the whole picture is
    // encoded.
    bool lossless_jpeg = false;
    PhotoOptions photo{};
    ResultFile file{};
};

struct ReduceTask {
    std::string src_path;
    std::string save_path;
    float resize_pct = 0.0f;
    std::uint32_t resize_w = 0;
    std::uint32_t resize_h = 0;
    bool keep_ratio = true;
    std::uint32_t quality_pct = 0;
    std::string output_format;
    std::uint32_t long_edge = 0;  // above 0: the longer side becomes this, before every other size field
    bool shrink_only = false;     // a source already within the target keeps its size (only re-encoded)
    bool skip_if_larger = false;  // same format and a larger result: the source's own bytes are written
    PhotoOptions photo{};
    ResultFile file{};
};

// The image a task works on: what the user picked, and what reports name.
inline const std::string& source_path(const CropTask& t) {
    return t.src_path;
}
inline const std::string& source_path(const MergeTask& t) {
    return t.base_path;
}
inline const std::string& source_path(const ReduceTask& t) {
    return t.src_path;
}

// The size of a task's result, for a name pattern's {w} and {h}: from the source's header, before anything
// is decoded; nullopt when it cannot be read.
using ResultSize = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
ResultSize result_size(const CropTask& t);
ResultSize result_size(const MergeTask& t);
ResultSize result_size(const ReduceTask& t);

}  // namespace vellumo
