// Picking a PNG row filter the way libspng's SPNG_FILTER_CHOICE_ALL does, in one vectorised pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumo::codecs {

// The row filters in the order the format numbers them.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The filter whose residues, read as signed bytes, have the smallest sum of magnitudes (ties go to the lower
// number): the usual rule, and libspng's, so a file written with this choice per row is byte for byte the one
// libspng writes when it tries all five itself. `row` and `prev` are `bytes` long, in the file's byte order
// (16-bit samples big-endian); `prev` is all zeros for the first row; `bpp` is bytes per pixel (1-8).
PngFilter best_png_filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, unsigned bpp);

}  // namespace vellumo::codecs
