#include "imaging/orientation.hpp"

#include <algorithm>
#include <cstring>

namespace vellumo {
namespace {

void swap_pixels(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    std::uint8_t tmp[16];  // the widest pixel is Rgba32F
    std::memcpy(tmp, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, tmp, n);
}

void mirror_rows(Image& img) {
    const std::size_t px = img.pixel_bytes();
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        std::uint8_t* r = img.row(y);
        for (std::uint32_t a = 0, b = img.width() - 1; a < b; ++a, --b)
            swap_pixels(r + a * px, r + b * px, px);
    }
}

void mirror_columns(Image& img) {
    const std::size_t n = img.row_bytes();
    std::uint8_t tmp[4096];
    for (std::uint32_t a = 0, b = img.height() - 1; a < b; ++a, --b) {
        std::uint8_t *ra = img.row(a), *rb = img.row(b);
        for (std::size_t off = 0; off < n; off += sizeof tmp) {
            const std::size_t k = std::min(sizeof tmp, n - off);
            std::memcpy(tmp, ra + off, k);
            std::memcpy(ra + off, rb + off, k);
            std::memcpy(rb + off, tmp, k);
        }
    }
}

// Orientations 5..8: upright pixel (u, v) of the h × w result is stored pixel (sx, sy) with
//   5: (v, u)   6: (v, h-1-u)   7: (w-1-v, h-1-u)   8: (w-1-v, u)
// Written row by row of the source so reads stay sequential; tiles would be faster but this runs once per
// image.
Result<Image> turned(const Image& src, int o) {
    const std::uint32_t w = src.width(), h = src.height();
    auto out = Image::create(h, w, src.layout());
    if (!out) return out;
    const std::size_t px = src.pixel_bytes();
    const bool flip_u = o == 6 || o == 7;  // u runs against sy
    const bool flip_v = o == 7 || o == 8;  // v runs against sx
    for (std::uint32_t sy = 0; sy < h; ++sy) {
        const std::uint8_t* in = src.row(sy);
        const std::uint32_t u = flip_u ? h - 1 - sy : sy;
        for (std::uint32_t sx = 0; sx < w; ++sx) {
            const std::uint32_t v = flip_v ? w - 1 - sx : sx;
            std::memcpy(out->row(v) + std::size_t{u} * px, in + std::size_t{sx} * px, px);
        }
    }
    return out;
}

// a - b for the mirrored interval bounds, refused when it could overflow.
constexpr std::int64_t kReach = std::int64_t{1} << 62;
bool in_reach(const Rect& r) {
    return r.x1 > -kReach && r.x1 < kReach && r.x2 > -kReach && r.x2 < kReach && r.y1 > -kReach &&
           r.y1 < kReach && r.y2 > -kReach && r.y2 < kReach;
}

}  // namespace

Result<Image> orient(Image img, int orientation) {
    const int o = valid_orientation(orientation);
    if (img.empty()) return img;
    switch (o) {
        case 1:
            return img;
        case 2:
            mirror_rows(img);
            return img;
        case 3:
            mirror_rows(img);
            mirror_columns(img);
            return img;
        case 4:
            mirror_columns(img);
            return img;
        default:
            return turned(img, o);
    }
}

Result<Rect> stored_rect(const Rect& r, std::uint32_t w, std::uint32_t h, int orientation) {
    if (!in_reach(r)) return fail("The crop rectangle is too large");
    const std::int64_t W = w, H = h;
    // Mirroring the half-open interval [a, b) of a side of length n gives [n - b, n - a).
    switch (valid_orientation(orientation)) {
        case 1:
            return r;
        case 2:
            return Rect{W - r.x2, r.y1, W - r.x1, r.y2};
        case 3:
            return Rect{W - r.x2, H - r.y2, W - r.x1, H - r.y1};
        case 4:
            return Rect{r.x1, H - r.y2, r.x2, H - r.y1};
        // Turned: upright x runs along stored y and upright y along stored x.
        case 5:
            return Rect{r.y1, r.x1, r.y2, r.x2};
        case 6:
            return Rect{r.y1, H - r.x2, r.y2, H - r.x1};
        case 7:
            return Rect{W - r.y2, H - r.x2, W - r.y1, H - r.x1};
        default:
            return Rect{W - r.y2, r.x1, W - r.y1, r.x2};
    }
}

}  // namespace vellumo
