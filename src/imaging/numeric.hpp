// Saturating number conversions shared by the kernels and the size arithmetic.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace vellumo {

// Floating point to unsigned 32-bit as a saturating cast: NaN and negatives give 0, values at or beyond 2^32
// the maximum, anything else is truncated toward zero. The conversion to an integer only ever sees values
// inside the range, so no input is undefined behaviour. Computed in the argument's own type (float or
// double).
template <std::floating_point F>
constexpr std::uint32_t saturate_u32(F v) {
    if (!(v > F{0})) return 0;
    if (v >= F(4294967296.0)) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace vellumo
