// Pictures for the page as PNG data URLs: the crop and watermark previews, thumbnails, and whole images.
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

// The whole image. With `upright`, the picture is turned by its EXIF orientation.
Result<std::string> get_image_data_url(const std::string& path, bool upright = false);
// A nearest-neighbour copy scaled to fit as fit_preview_data_url fits. With `upright`, the fit is that of the
// turned picture, and only the scaled copy is turned.
Result<std::string> get_image_thumbnail(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                        bool upright = false);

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
// The rendition of the file at `path`, whose bytes the caller has read, fitted into `max_side` pixels square.
// A canvas asks for one the size of the screen: a 12 MP JPEG then comes from a reduced-scale decode as a
// picture of a few megapixels, which the web view decodes in a fraction of the time the photo takes.
Result<Rendition> web_rendition(const std::string& path, std::span<const std::uint8_t> file,
                                std::uint32_t max_side = kRenditionSide);
// Whether the file's picture is handed over as it is to a canvas of `max_side` pixels square: the web view
// draws its format, and it is no larger than that already.
bool picture_fits(const std::string& path, std::span<const std::uint8_t> file, std::uint32_t max_side);

}  // namespace vellumo
