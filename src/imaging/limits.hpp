// The one memory limit for a single image: every decoded file, and every image whose size the page chooses
// (a crop's transparent canvas, a scaled watermark), counted together with the working memory that makes it
// (the resampler's weight tables and rows, a converted copy).
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/image.hpp"

namespace vellumo {

inline constexpr std::uint64_t kImageLimitBytes = 512ull << 20;

// Whole MiB, rounded up (for the texts that name sizes and limits).
constexpr std::uint64_t mib_rounded_up(std::uint64_t bytes) {
    return (bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0);
}

// Succeeds when a w × h image of `layout` plus `working` bytes stays within kImageLimitBytes; otherwise the
// text names `what` ("The crop", "The watermark"), the size asked for and the limit. Checked before anything
// of that size is allocated.
Status check_image_limit(std::string_view what, std::uint32_t w, std::uint32_t h, Layout layout,
                         std::uint64_t working = 0);

}  // namespace vellumo
