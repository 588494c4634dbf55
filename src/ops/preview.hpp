// The preview fit shared by the crop and watermark previews.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/image.hpp"

namespace vellumo {

// Scales down (never up) to fit max_w × max_h with the triangle filter, sides rounded half away from zero and
// at least 1, then encodes as a PNG data URL.
// With an `orientation`, `img` is the stored form of a picture shown turned: the turned picture is fitted,
// and only the scaled copy is turned (for these filters scaling and turning commute).
Result<std::string> fit_preview_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h,
                                         int orientation = 1);

}  // namespace vellumo
