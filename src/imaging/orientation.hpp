// The eight EXIF orientations: how the stored pixels are turned to show the picture upright.
#pragma once

#include <cstdint>
#include <utility>

#include "imaging/image.hpp"

namespace vellumo {

// 1 top-left (as stored), 2 mirrored left-right, 3 turned 180°, 4 mirrored top-bottom, 5 transposed (mirrored
// about the main diagonal), 6 to be turned 90° clockwise, 7 transversed, 8 to be turned 90° anticlockwise.
// Any other value counts as 1.
inline int valid_orientation(int o) {
    return o >= 1 && o <= 8 ? o : 1;
}

// 5..8 exchange width and height.
inline bool swaps_sides(int orientation) {
    return valid_orientation(orientation) >= 5;
}

// The upright size of a stored w × h image.
inline std::pair<std::uint32_t, std::uint32_t> upright_size(std::uint32_t w, std::uint32_t h,
                                                            int orientation) {
    return swaps_sides(orientation) ? std::pair{h, w} : std::pair{w, h};
}

// The upright picture of `img` stored with `orientation`. Mirrors and the half turn work in place; the other
// four need one new image of the same byte size (the source goes as soon as it is copied).
Result<Image> orient(Image img, int orientation);

// A half-open rectangle [x1, x2) × [y1, y2), coordinates possibly outside the image.
struct Rect {
    std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The rectangle of a stored w × h image whose upright picture is the rectangle `upright` of the upright
// image: cutting it from the stored pixels and then orienting the cut gives the cut of the upright picture
// (parts outside the image map to parts outside the image). Fails for coordinates beyond ±2^62.
Result<Rect> stored_rect(const Rect& upright, std::uint32_t w, std::uint32_t h, int orientation);

}  // namespace vellumo
