// The task records the page sends, one per image.
#pragma once

#include <cstdint>
#include <string>

namespace vellumo {

// The two photo switches every task carries (both off unless the page sends them).
struct PhotoOptions {
    bool upright = false;        // apply the source's EXIF orientation first; coordinates are upright ones
    bool keep_metadata = false;  // write the source's ICC profile and EXIF block into the result
};

struct CropTask {
    std::string src_path;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
    std::int64_t x2 = 0;
    std::int64_t y2 = 0;
    std::string save_path;
    PhotoOptions photo{};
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
    PhotoOptions photo{};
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
    PhotoOptions photo{};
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

}  // namespace vellumo
