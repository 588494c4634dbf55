// Reading image files: format chosen by extension, then by signature; decoded pixels bounded by 512 MiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "imaging/image.hpp"

namespace vellumo {

inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

Result<Image> open_image(const std::string& path);

// Width and height from the header alone; never decodes pixels.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_dimensions(const std::string& path);

}  // namespace vellumo
