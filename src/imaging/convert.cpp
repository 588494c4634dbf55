/*
 * Converts pixels between the ten layouts. convert_into copies the bytes when the layouts match.
 * Otherwise it dispatches on the source layout into convert_from, which dispatches on the
 * destination layout, so each pair gets its own compile-time instance of the per-pixel loop
 * convert_rows. Each pixel is read as colour plus alpha in the source sample type, blended over
 * white when alpha is dropped, reduced to luma for grey targets, and only then cast to the
 * destination sample type. convert allocates the destination before filling it, and the rvalue
 * overload hands an image that already has the layout straight back.
 */
#include "imaging/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vellumo {
namespace {

// Full scale of a sample type: 255, 65535, or 1.0 for anything else. It serves as the opaque alpha
// value and as the divisor when an integer goes to float.
template <class S>
constexpr S max_of() {
    if constexpr (std::is_same_v<S, std::uint8_t>)
        return 255;
    else if constexpr (std::is_same_v<S, std::uint16_t>)
        return 65535;
    else
        return 1.0f;
}

template <class D, class S>
D sample_cast(S v) {
    // Float to float and the other identical pairs are caught first, so the last branch only sees
    // integer to float. For example, 8-bit 128 becomes 128 / 255 ≈ 0.502.
    if constexpr (std::is_same_v<D, S>)
        return v;
    else if constexpr (std::is_same_v<S, std::uint8_t> && std::is_same_v<D, std::uint16_t>)
        return u8_to_u16(v);
    else if constexpr (std::is_same_v<S, std::uint16_t> && std::is_same_v<D, std::uint8_t>)
        return u16_to_u8(v);
    else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, std::uint8_t>)
        return f32_to_u8(v);
    else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, std::uint16_t>)
        return f32_to_u16(v);
    else
        return static_cast<float>(v) / static_cast<float>(max_of<S>());  // integer -> float
}

// Rec. 709 luma in the sample's own range.
template <class S>
S luma(S r, S g, S b) {
    // Computed in double from values in the source range, so no scaling is needed. For 8-bit (255,
    // 0, 0), y = 54.213, which rounds to 54. The min keeps a rounded value from passing full
    // scale.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    if constexpr (std::is_same_v<S, float>)
        return static_cast<float>(y);
    else
        return static_cast<S>(std::min<double>(std::lround(y), max_of<S>()));
}

// A colour sample seen over white through alpha `a` (straight alpha, both in the sample's range):
// c * a / max + max * (max - a) / max. Integers round to nearest; a fully opaque sample comes out unchanged,
// so opaque pictures convert exactly as they did before alpha was blended.
template <class S>
S over_white(S c, S a) {
    if constexpr (std::is_same_v<S, float>) {
        // Only alpha is clamped; the colour is left as it is, and the float-to-integer casts clamp
        // it later.
        const float alpha = std::clamp(a, 0.0f, 1.0f);
        return c * alpha + (1.0f - alpha);
    } else {
        constexpr std::uint64_t m = max_of<S>();
        // Plain 16-bit operands would promote to int, and 65535 × 65535 overflows that, so the
        // arithmetic is done in 64 bits. For 8-bit c = 0 and a = 128: (0 + 255 × 127 + 127) / 255
        // = 127. With a = 255 the result is (c × 255 + 127) / 255 = c.
        return static_cast<S>((std::uint64_t{c} * a + m * (m - a) + m / 2) / m);
    }
}

template <class S, unsigned SC, class D, unsigned DC>
void convert_rows(const Image& src, Image& dst) {
    // The width is widened before multiplying, so large images don't wrap in 32 bits. dst must
    // have the same width and height, because both buffers are walked as packed samples, SC and DC
    // per pixel.
    const std::size_t n = std::size_t{src.width()} * src.height();
    const S* in = src.samples<S>();
    D* out = dst.samples<D>();
    for (std::size_t i = 0; i < n; ++i, in += SC, out += DC) {
        // Read as colour + alpha in the source type.
        S r, g, b, a;
        // One- and two-channel sources spread their grey value into R, G and B.
        if constexpr (SC <= 2)
            r = g = b = in[0];
        else
            r = in[0], g = in[1], b = in[2];
        // A source without alpha counts as fully opaque.
        if constexpr (SC == 2)
            a = in[1];
        else if constexpr (SC == 4)
            a = in[3];
        else
            a = max_of<S>();
        // A layout without alpha shows the picture as it looks over white, not the colours hidden under
        // transparent pixels.
        if constexpr ((SC == 2 || SC == 4) && (DC == 1 || DC == 3)) {
            // This runs only when the source has alpha and the destination has none. When both
            // have alpha, the colour stays straight and alpha is carried across unchanged.
            r = over_white(r, a);
            g = over_white(g, a);
            b = over_white(b, a);
        }

        if constexpr (DC <= 2) {
            // Grey to grey keeps the value as it is instead of recomputing luma. Blending has
            // already happened, so the luma is taken from the blended colour.
            const S y = SC <= 2 ? r : luma<S>(r, g, b);
            out[0] = sample_cast<D>(y);
        } else {
            out[0] = sample_cast<D>(r);
            out[1] = sample_cast<D>(g);
            out[2] = sample_cast<D>(b);
        }
        // Alpha goes through the same cast as colour; for example, 8-bit 200 becomes 16-bit 51400.
        if constexpr (DC == 2)
            out[1] = sample_cast<D>(a);
        else if constexpr (DC == 4)
            out[3] = sample_cast<D>(a);
    }
}

template <class S, unsigned SC>
void convert_from(const Image& src, Image& dst) {
    // The pair of equal layouts is instantiated but never reached, because convert_into copies
    // those bytes first.
    switch (dst.layout()) {
        case Layout::L8:
            return convert_rows<S, SC, std::uint8_t, 1>(src, dst);
        case Layout::La8:
            return convert_rows<S, SC, std::uint8_t, 2>(src, dst);
        case Layout::Rgb8:
            return convert_rows<S, SC, std::uint8_t, 3>(src, dst);
        case Layout::Rgba8:
            return convert_rows<S, SC, std::uint8_t, 4>(src, dst);
        case Layout::L16:
            return convert_rows<S, SC, std::uint16_t, 1>(src, dst);
        case Layout::La16:
            return convert_rows<S, SC, std::uint16_t, 2>(src, dst);
        case Layout::Rgb16:
            return convert_rows<S, SC, std::uint16_t, 3>(src, dst);
        case Layout::Rgba16:
            return convert_rows<S, SC, std::uint16_t, 4>(src, dst);
        case Layout::Rgb32F:
            return convert_rows<S, SC, float, 3>(src, dst);
        case Layout::Rgba32F:
            return convert_rows<S, SC, float, 4>(src, dst);
    }
}

}  // namespace

std::uint8_t f32_to_u8(float v) {
    // The negated comparison maps zero, negatives and NaN to 0, since every comparison with NaN is
    // false. 0.5 gives 127.5, which lround rounds away from zero to 128.
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Same rule as the 8-bit case: 0.5 gives 32767.5, which rounds to 32768.
std::uint16_t f32_to_u16(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::lround(v * 65535.0f));
}

// make_layout for U8 succeeds for any count from 1 to 4, which channels always returns, so out is
// always overwritten. For example, Rgba32F has 4 channels and gives Rgba8.
Layout to_8bit(Layout l) {
    Layout out = l;
    make_layout(SampleType::U8, channels(l), out);
    return out;
}

Result<Image> convert(const Image& src, Layout target) {
    // The new buffer is uninitialised; convert_into writes every channel of every pixel. An
    // allocation failure is returned as it is.
    auto made = Image::create(src.width(), src.height(), target);
    if (made) convert_into(src, *made);
    return made;
}

void convert_into(const Image& src, Image& dst) {
    // The byte_size check keeps memcpy from being called with the pointers of an empty image.
    if (src.layout() == dst.layout()) {
        if (src.byte_size()) std::memcpy(dst.data(), src.data(), src.byte_size());
        return;
    }
    switch (src.layout()) {
        case Layout::L8:
            convert_from<std::uint8_t, 1>(src, dst);
            break;
        case Layout::La8:
            convert_from<std::uint8_t, 2>(src, dst);
            break;
        case Layout::Rgb8:
            convert_from<std::uint8_t, 3>(src, dst);
            break;
        case Layout::Rgba8:
            convert_from<std::uint8_t, 4>(src, dst);
            break;
        case Layout::L16:
            convert_from<std::uint16_t, 1>(src, dst);
            break;
        case Layout::La16:
            convert_from<std::uint16_t, 2>(src, dst);
            break;
        case Layout::Rgb16:
            convert_from<std::uint16_t, 3>(src, dst);
            break;
        case Layout::Rgba16:
            convert_from<std::uint16_t, 4>(src, dst);
            break;
        case Layout::Rgb32F:
            convert_from<float, 3>(src, dst);
            break;
        case Layout::Rgba32F:
            convert_from<float, 4>(src, dst);
            break;
    }
}

Result<Image> convert(Image&& src, Layout target) {
    // A matching layout moves the buffer without any copy. Otherwise the const overload converts,
    // and src keeps its pixels.
    if (src.layout() == target) return std::move(src);
    return convert(static_cast<const Image&>(src), target);
}

}  // namespace vellumo
