// Where a watermark goes on each image of a list: the box sized relative to the image, corner anchors moved
// inward by a padding that is scaled by the shorter side from the first image of the list, free positions in
// per cent kept inside the image. The page places the mark on its canvas by the same rule
// (ui/src/watermark/geometry.ts); a page test runs one table of cases through both.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo {

enum class Anchor { TopLeft, TopRight, BottomLeft, BottomRight, Center };

// "top-left" ... "center"; nullopt for any other text.
std::optional<Anchor> anchor_from_text(std::string_view text);
std::string_view anchor_text(Anchor a);

struct Size2 {
    double width = 0;
    double height = 0;
};

struct PlacementSettings {
    double width_pct = 30;                               // of the image's width
    double height_pct = 30;                              // of its height; counts only without keep_ratio
    bool keep_ratio = true;                              // the box takes the mark's own width over height
    std::optional<Anchor> anchor = Anchor::BottomRight;  // none: the free position pos_x, pos_y
    double pos_x = 0;                                    // per cent of the image, the box's upper-left corner
    double pos_y = 0;
    double pad_x = 0;  // pixels inward from the anchored corner, on the list's first image
    double pad_y = 0;
    double rotate_x = 0;  // degrees
    double rotate_y = 0;
    double rotate_z = 0;
    double depth = 4;  // perspective, 1..20
};

// The box and its upper-left corner in image pixels, before any rotation.
struct Placement {
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// The placement on `image` of a mark of size `mark`. With `master` (the list's first image, for every other
// image) the padding is scaled from it by the shorter sides; without, it applies as set.
Placement place_watermark(Size2 image, Size2 mark, const PlacementSettings& s,
                          std::optional<Size2> master = std::nullopt);

}  // namespace vellumo
