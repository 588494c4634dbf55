// The preview fit shared by the crop and watermark previews.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"

namespace vellumo {

// Scales down (never up) to fit max_w × max_h (fit_within) with the triangle filter, then encodes as a PNG
// data URL.
// With an `orientation`, `img` is the stored form of a picture shown turned: the turned picture is fitted,
// and only the scaled copy is turned (for these filters scaling and turning commute).
Result<std::string> fit_preview_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h,
                                         int orientation = 1);

// What the web view is handed for an image file whose format it does not draw as we decode it (the format
// table's web_view_draws): the stored pixels, as every command works on them, fitted into kRenditionSide
// pixels square (the page scales pictures to the screen anyway), as a JPEG when opaque, a PNG otherwise.
inline constexpr std::uint32_t kRenditionSide = 4096;
struct Rendition {
    std::vector<std::uint8_t> bytes;
    std::string_view content_type;
};
// Whether the file at `path` (by its extension) is handed over as a rendition.
bool needs_rendition(std::string_view path);
// The rendition of the file at `path`, whose bytes the caller has read.
Result<Rendition> web_rendition(const std::string& path, std::span<const std::uint8_t> file);

}  // namespace vellumo
