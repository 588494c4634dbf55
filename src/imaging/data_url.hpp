// Pictures handed to the page as "data:image/png;base64,..." texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imaging/image.hpp"

namespace vellumo {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// PNG at default settings, layout kept (float layouts have no PNG form and fail).
Result<std::string> to_data_url(const Image& img);

// With `upright`, the picture is turned by its EXIF orientation.
Result<std::string> get_image_data_url(const std::string& path, bool upright = false);
// Nearest-neighbour copy scaled to fit (fit_within). With `upright`,
// the fit is that of the turned picture, and only the scaled copy is turned.
Result<std::string> get_image_thumbnail(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                        bool upright = false);

}  // namespace vellumo
