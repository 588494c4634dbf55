// Small whole-image operations the commands and decoders need: crop window, straight alpha from
// premultiplied, left-right flip, straight-alpha overlay.
#pragma once

#include <cstdint>

#include "imaging/image.hpp"

namespace vellumo {

// Copies the window at (x, y) of size w × h, clipped to the image (origin min(x, W), size min(w, W - x')).
// Keeps the layout.
Result<Image> crop_window(const Image& src, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                          std::uint32_t h);

// Turns premultiplied colour into straight colour in place (colour under zero alpha becomes 0). Layouts
// without alpha are left alone.
void divide_alpha(Image& img);

// Mirrors columns in place (column x goes to width - 1 - x). Any layout.
void flip_horizontal(Image& img);

// Source-over of `top` (8-bit RGBA, straight alpha) onto `base` (8-bit RGBA, or 8-bit RGB taken as opaque)
// with top's corner at (left, top). Only the overlapping part is touched; the offsets may be negative or far
// outside. An RGB base gets the colours an RGBA base with alpha 255 would.
void overlay_rgba8(Image& base, const Image& top, std::int64_t left, std::int64_t top_y);

}  // namespace vellumo
