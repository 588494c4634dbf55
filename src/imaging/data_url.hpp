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

}  // namespace vellumo
