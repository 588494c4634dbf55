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

Result<std::string> get_image_data_url(const std::string& path);
// Nearest-neighbour copy scaled to fit (fit_within).
Result<std::string> get_image_thumbnail(const std::string& path, std::uint32_t max_w, std::uint32_t max_h);

}  // namespace vellumo
