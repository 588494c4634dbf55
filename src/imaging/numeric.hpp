// Saturating number conversions shared by the kernels and the size arithmetic.
#pragma once

#include <cstdint>
#include <limits>

namespace vellumo {

// Float to unsigned 32-bit as a saturating cast: NaN and negatives give 0, values at or beyond 2^32 the
// maximum, anything else is truncated toward zero. The float -> integer conversion only ever sees values inside
// the range, so no input is undefined behaviour.
constexpr std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace vellumo
