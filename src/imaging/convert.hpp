// Every conversion between pixel layouts lives here.
//   16-bit -> 8-bit: round(v * 255 / 65535);  8-bit -> 16-bit: v * 257
//   float  -> integer: clamp to 0..1, times the maximum, rounded;  integer -> float: v / maximum
//   grey -> colour: R = G = B = grey;  colour -> grey: Rec. 709 luma, rounded
//   missing alpha becomes fully opaque; dropping alpha blends the colour onto white (opaque pixels unchanged)
#pragma once

#include <optional>

#include "imaging/image.hpp"

namespace vellumo {

// A new image in the target layout. Converting to the same layout makes a copy.
Result<Image> convert(const Image& src, Layout target);

// The same conversion into an existing image of the same width and height, whose layout is the target (for a
// buffer reused strip after strip).
void convert_into(const Image& src, Image& dst);

// Moves the image through when it already has the layout, converts otherwise.
Result<Image> convert(Image&& src, Layout target);

// An image in layout `target` for reading: the image itself when it already has that layout, else a converted
// copy owned here. Every encoder reads its input through it, so only an image in another layout is copied.
class InLayout {
  public:
    static Result<InLayout> of(const Image& img, Layout target) {
        if (img.layout() == target) return InLayout(&img, std::nullopt);
        auto copy = convert(img, target);
        if (!copy) return std::unexpected(copy.error());
        return InLayout(nullptr, std::move(*copy));
    }
    const Image& operator*() const { return copy_ ? *copy_ : *img_; }
    const Image* operator->() const { return &**this; }

  private:
    InLayout(const Image* img, std::optional<Image> copy) : img_(img), copy_(std::move(copy)) {}
    const Image* img_;
    std::optional<Image> copy_;
};

// The 8-bit layout with the same channels (L16 -> L8, Rgb32F -> Rgb8, ...); 8-bit layouts map to themselves.
Layout to_8bit(Layout l);

// Sample conversions, exposed for kernels that convert on the fly.
constexpr std::uint8_t u16_to_u8(std::uint16_t v) {
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}
constexpr std::uint16_t u8_to_u16(std::uint8_t v) {
    return static_cast<std::uint16_t>(v * 257u);
}
std::uint8_t f32_to_u8(float v);
std::uint16_t f32_to_u16(float v);

}  // namespace vellumo
