#include "ops/watermark_placement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vellumo {
namespace {

// The page's rounding: halves go up (-2.5 becomes -2), unlike std::round.
double js_round(double v) {
    return std::floor(v + 0.5);
}

constexpr std::array<std::pair<Anchor, std::string_view>, 5> kAnchorNames{{
    {Anchor::TopLeft, "top-left"},
    {Anchor::TopRight, "top-right"},
    {Anchor::BottomLeft, "bottom-left"},
    {Anchor::BottomRight, "bottom-right"},
    {Anchor::Center, "center"},
}};

double aspect_of(Size2 mark) {
    const double a = mark.width / mark.height;
    return std::isfinite(a) && a > 0 ? a : 1;
}

struct Box {
    double w = 0;
    double h = 0;
};

Box watermark_box(Size2 image, const PlacementSettings& s, double aspect) {
    double w = js_round(s.width_pct / 100 * image.width);
    if (!s.keep_ratio) return {w, js_round(s.height_pct / 100 * image.height)};
    // Keeping the ratio must not make the box taller than the image: then the height decides the width.
    if (js_round(w / aspect) > image.height) w = js_round(image.height * aspect);
    return {w, js_round(w / aspect)};
}

struct Bounds {
    double min_x, max_x, min_y, max_y;
};

// The extent of the box's projection around its centre: R = Rz·Ry·Rx acts on points (x, y, 0) of the mark's
// plane and the viewer sits at the larger side times the depth. A corner at or behind the viewer counts as
// the centre. Without tilt it is the plain box whatever the rotation in the plane.
Bounds projected_bounds(double w, double h, const PlacementSettings& s) {
    const double r = w / 2, l = h / 2;
    if (s.rotate_x == 0 && s.rotate_y == 0) return {-r, r, -l, l};
    const auto rad = [](double deg) { return deg * std::numbers::pi / 180; };
    const double sz = std::sin(rad(s.rotate_z)), cz = std::cos(rad(s.rotate_z));
    const double sx = std::sin(rad(s.rotate_x)), cx = std::cos(rad(s.rotate_x));
    const double sy = std::sin(rad(s.rotate_y)), cy = std::cos(rad(s.rotate_y));
    const double a11 = cz * cy, a12 = cz * sx * sy - sz * cx;
    const double a21 = sz * cy, a22 = cz * cx + sz * sx * sy;
    const double a31 = -sy, a32 = sx * cy;
    const double d = std::max(w, h) * std::clamp(s.depth, 1.0, 20.0);
    Bounds b{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const auto& [x, y] : {std::pair{-r, -l}, {r, -l}, {-r, l}, {r, l}}) {
        const double q = d + a31 * x + a32 * y;
        const double px = q <= 1 ? 0 : (a11 * x + a12 * y) * d / q;
        const double py = q <= 1 ? 0 : (a21 * x + a22 * y) * d / q;
        b = {std::min(b.min_x, px), std::max(b.max_x, px), std::min(b.min_y, py), std::max(b.max_y, py)};
    }
    return b;
}

// One axis of a free position: the projection stays inside [0, side]; when it cannot fit, the lower limit
// wins.
double limit_axis(double v, double side, double box, double min, double max) {
    return std::max(js_round(-box / 2 - min), std::min(v, js_round(side - box / 2 - max)));
}

double scaled_padding(double pad, Size2 image, Size2 master) {
    const double m0 = std::min(master.width, master.height);
    if (m0 == 0) return pad;
    return js_round(pad / m0 * std::min(image.width, image.height));
}

// The anchored corner's box as the crop tab places a rectangle; "center" rounds down.
std::pair<double, double> anchored_corner(Anchor a, Box box, Size2 image) {
    switch (a) {
        case Anchor::TopLeft:
            return {0, 0};
        case Anchor::TopRight:
            return {image.width - box.w, 0};
        case Anchor::BottomLeft:
            return {0, image.height - box.h};
        case Anchor::BottomRight:
            return {image.width - box.w, image.height - box.h};
        case Anchor::Center:
            break;
    }
    return {std::floor(image.width / 2 - box.w / 2), std::floor(image.height / 2 - box.h / 2)};
}

}  // namespace

std::optional<Anchor> anchor_from_text(std::string_view text) {
    for (const auto& [a, name] : kAnchorNames)
        if (name == text) return a;
    return std::nullopt;
}

std::string_view anchor_text(Anchor a) {
    for (const auto& [value, name] : kAnchorNames)
        if (value == a) return name;
    return "";
}

Placement place_watermark(Size2 image, Size2 mark, const PlacementSettings& s, std::optional<Size2> master) {
    const Box box = watermark_box(image, s, aspect_of(mark));
    const auto out = [&box](double x, double y) {
        return Placement{static_cast<std::int64_t>(box.w), static_cast<std::int64_t>(box.h),
                         static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
    };
    if (s.anchor) {
        const auto [x, y] = anchored_corner(*s.anchor, box, image);
        if (*s.anchor == Anchor::Center) return out(x, y);
        const double pad_x = master ? scaled_padding(s.pad_x, image, *master) : s.pad_x;
        const double pad_y = master ? scaled_padding(s.pad_y, image, *master) : s.pad_y;
        const bool left = *s.anchor == Anchor::TopLeft || *s.anchor == Anchor::BottomLeft;
        const bool top = *s.anchor == Anchor::TopLeft || *s.anchor == Anchor::TopRight;
        // Inward by the padding, and never out of the image.
        return out(std::max(0.0, std::min(image.width - box.w, x + (left ? pad_x : -pad_x))),
                   std::max(0.0, std::min(image.height - box.h, y + (top ? pad_y : -pad_y))));
    }
    const Bounds b = projected_bounds(box.w, box.h, s);
    return out(limit_axis(js_round(s.pos_x / 100 * image.width), image.width, box.w, b.min_x, b.max_x),
               limit_axis(js_round(s.pos_y / 100 * image.height), image.height, box.h, b.min_y, b.max_y));
}

}  // namespace vellumo
