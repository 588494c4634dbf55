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

// Scale factor min(maxW / w, maxH / h, 1); a zero side never wins the minimum.
double preview_scale(std::uint32_t w, std::uint32_t h, std::uint32_t max_w, std::uint32_t max_h);

// With `upright`, the picture is turned by its EXIF orientation.
Result<std::string> get_image_data_url(const std::string& path, bool upright = false);
// Nearest-neighbour copy scaled to fit (never enlarged; sides rounded half up, at least 1). With `upright`,
// the fit is that of the turned picture, and only the scaled copy is turned.
Result<std::string> get_image_thumbnail(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                        bool upright = false);

}  // namespace vellumo
