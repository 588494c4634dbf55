/*
 * Each operation either works in place on an Image's rows or samples or copies rows into a new
 * Image, and none keeps state between calls. The pixel loops that depend on sample format are
 * templates chosen at run time: divide_alpha picks one by sample type, and overlay_rgba8 picks one
 * by whether the base has an alpha channel.
 */
#include "imaging/pixel_ops.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vellumo {
namespace {

template <class T>
void unpremultiply(Image& img) {
    const unsigned ch = img.channels();
    const std::size_t n = std::size_t{img.width()} * img.height();
    T* px = img.samples<T>();
    for (std::size_t i = 0; i < n; ++i, px += ch) {
        // Alpha is the last channel and is never rewritten, because the colour loop stops before
        // it.
        const T a = px[ch - 1];
        for (unsigned c = 0; c + 1 < ch; ++c) {
            if constexpr (std::is_floating_point_v<T>) {
                px[c] = a > 0 ? px[c] / a : 0.0f;
            } else {
                // Rounds to nearest and caps at the maximum, since stored colour can exceed alpha;
                // for 8 bits, c = 100 and a = 200 give (25500 + 100) / 200 = 128.
                constexpr std::uint32_t max = std::numeric_limits<T>::max();
                px[c] = a == 0 ? T{0}
                               : static_cast<T>(
                                     std::min<std::uint64_t>(max, (std::uint64_t{px[c]} * max + a / 2) / a));
            }
        }
    }
}

}  // namespace

void divide_alpha(Image& img) {
    if (!has_alpha(img.layout())) return;
    switch (sample_type(img.layout())) {
        case SampleType::U8:
            return unpremultiply<std::uint8_t>(img);
        case SampleType::U16:
            return unpremultiply<std::uint16_t>(img);
        case SampleType::F32:
            return unpremultiply<float>(img);
    }
}

Result<Image> crop_window(const Image& src, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                          std::uint32_t h) {
    const std::uint32_t x0 = std::min(x, src.width());
    const std::uint32_t y0 = std::min(y, src.height());
    // x0 is already clamped to the width, so the subtraction cannot wrap: W = 100, x = 90, w = 20
    // gives cw = 10, and x = 150 gives cw = 0.
    const std::uint32_t cw = std::min(w, src.width() - x0);
    const std::uint32_t ch = std::min(h, src.height() - y0);
    auto out = Image::create(cw, ch, src.layout());
    if (!out) return out;
    const std::size_t bpp = src.pixel_bytes();
    const std::size_t n = std::size_t{cw} * bpp;
    // A zero-width window copies nothing, so no row pointer is touched.
    for (std::uint32_t r = 0; r < ch && n; ++r) std::memcpy(out->row(r), src.row(y0 + r) + x0 * bpp, n);
    return out;
}

void flip_horizontal(Image& img) {
    const std::size_t bpp = img.pixel_bytes();
    const std::uint32_t w = img.width();
    // Holds one pixel, so pixel_bytes() must be at most 16.
    std::uint8_t tmp[16];
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        std::uint8_t* row = img.row(y);
        // A zero width starts b at 0 rather than wrapping; the swaps stop where a meets b, so an
        // odd middle column stays put.
        for (std::uint32_t a = 0, b = w ? w - 1 : 0; a < b; ++a, --b) {
            std::memcpy(tmp, row + a * bpp, bpp);
            std::memcpy(row + a * bpp, row + b * bpp, bpp);
            std::memcpy(row + b * bpp, tmp, bpp);
        }
    }
}

namespace {

// BC: 4 for an RGBA base, 3 for an opaque RGB one. The RGB case computes exactly what the RGBA case gives for
// a base alpha of 255 (the same single-precision expression with ab = 1), so its colours are bit-identical.
template <int BC>
void overlay_rows(Image& base, const Image& top, std::int64_t left, std::int64_t top_y) {
    const std::int64_t bw = base.width(), bh = base.height();
    const std::int64_t x0 = std::max<std::int64_t>(0, left), y0 = std::max<std::int64_t>(0, top_y);
    // Sums are done in 64 bits so far offsets cannot overflow; left = -10 with a 30-wide top on a
    // 100-wide base gives columns 0..20, read from top column 10.
    const std::int64_t x1 = std::min<std::int64_t>(bw, left + std::int64_t{top.width()});
    const std::int64_t y1 = std::min<std::int64_t>(bh, top_y + std::int64_t{top.height()});
    if (x0 >= x1 || y0 >= y1) return;
    for (std::int64_t y = y0; y < y1; ++y) {
        std::uint8_t* b = base.row(static_cast<std::uint32_t>(y)) + x0 * BC;
        const std::uint8_t* t = top.row(static_cast<std::uint32_t>(y - top_y)) + (x0 - left) * 4;
        for (std::int64_t x = x0; x < x1; ++x, b += BC, t += 4) {
            const std::uint8_t ta = t[3];
            if (ta == 0) continue;
            if (ta == 255) {
                std::memcpy(b, t, BC);
                continue;
            }
            // Straight-alpha source-over in single precision, truncated to 8 bits.
            const float at = ta / 255.0f;
            float ab = 1.0f;
            if constexpr (BC == 4) ab = b[3] / 255.0f;
            // ta is above 0 here, so a is positive; at = 0.5 over ab = 1 gives a = 1 and an even
            // mix of the two colours.
            const float a = (at + ab) - at * ab;
            for (int c = 0; c < 3; ++c) {
                const float v = ((at * (t[c] / 255.0f) + (1.0f - at) * (ab * (b[c] / 255.0f))) / a) * 255.0f;
                b[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            if constexpr (BC == 4) b[3] = static_cast<std::uint8_t>(std::clamp(a * 255.0f, 0.0f, 255.0f));
        }
    }
}

}  // namespace

void overlay_rgba8(Image& base, const Image& top, std::int64_t left, std::int64_t top_y) {
    // Every layout other than Rgb8 takes the four-channel path.
    if (base.layout() == Layout::Rgb8)
        overlay_rows<3>(base, top, left, top_y);
    else
        overlay_rows<4>(base, top, left, top_y);
}

}  // namespace vellumo
