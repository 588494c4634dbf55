// The decoded image: a move-only, tightly packed pixel buffer in one of ten layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellumo {

enum class Layout : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

enum class SampleType : std::uint8_t { U8, U16, F32 };

constexpr unsigned channels(Layout l) {
    switch (l) {
        case Layout::L8:
        case Layout::L16:
            return 1;
        case Layout::La8:
        case Layout::La16:
            return 2;
        case Layout::Rgb8:
        case Layout::Rgb16:
        case Layout::Rgb32F:
            return 3;
        default:
            return 4;
    }
}

constexpr SampleType sample_type(Layout l) {
    switch (l) {
        case Layout::L8:
        case Layout::La8:
        case Layout::Rgb8:
        case Layout::Rgba8:
            return SampleType::U8;
        case Layout::L16:
        case Layout::La16:
        case Layout::Rgb16:
        case Layout::Rgba16:
            return SampleType::U16;
        default:
            return SampleType::F32;
    }
}

constexpr unsigned bytes_per_sample(Layout l) {
    switch (sample_type(l)) {
        case SampleType::U8:
            return 1;
        case SampleType::U16:
            return 2;
        default:
            return 4;
    }
}

constexpr unsigned bytes_per_pixel(Layout l) {
    return channels(l) * bytes_per_sample(l);
}
constexpr bool has_alpha(Layout l) {
    return channels(l) == 2 || channels(l) == 4;
}
constexpr bool is_grey(Layout l) {
    return channels(l) <= 2;
}

// The layout with the given sample type and channel count, if one exists (float has no grey layouts).
constexpr bool make_layout(SampleType t, unsigned ch, Layout& out) {
    constexpr Layout u8[] = {Layout::L8, Layout::La8, Layout::Rgb8, Layout::Rgba8};
    constexpr Layout u16[] = {Layout::L16, Layout::La16, Layout::Rgb16, Layout::Rgba16};
    if (ch < 1 || ch > 4) return false;
    switch (t) {
        case SampleType::U8:
            out = u8[ch - 1];
            return true;
        case SampleType::U16:
            out = u16[ch - 1];
            return true;
        default:
            if (ch < 3) return false;
            out = ch == 3 ? Layout::Rgb32F : Layout::Rgba32F;
            return true;
    }
}

std::string_view layout_name(Layout l);  // "Rgba8", "L16", ... (used in messages)

// Byte size of a w × h image of layout l; false when it does not fit 64 bits.
bool image_byte_size(std::uint64_t w, std::uint64_t h, Layout l, std::uint64_t& bytes);

class Image {
  public:
    Image() = default;
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Pixels are left uninitialised (decoders overwrite them all); fails on overflow or when memory runs out.
    static Result<Image> create(std::uint32_t width, std::uint32_t height, Layout layout);
    // All bytes 0: for a canvas that starts fully transparent.
    static Result<Image> create_zeroed(std::uint32_t width, std::uint32_t height, Layout layout);

    Result<Image> clone() const;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    Layout layout() const { return layout_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    unsigned channels() const { return vellumo::channels(layout_); }
    std::size_t pixel_bytes() const { return bytes_per_pixel(layout_); }
    std::size_t row_bytes() const { return std::size_t{width_} * pixel_bytes(); }
    std::size_t byte_size() const { return row_bytes() * height_; }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::span<std::uint8_t> bytes() { return {data_.get(), byte_size()}; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), byte_size()}; }
    std::uint8_t* row(std::uint32_t y) { return data_.get() + y * row_bytes(); }
    const std::uint8_t* row(std::uint32_t y) const { return data_.get() + y * row_bytes(); }

    // Typed views of the samples (16-bit and float samples are stored in native byte order).
    template <class T>
    T* samples() {
        return reinterpret_cast<T*>(data_.get());
    }
    template <class T>
    const T* samples() const {
        return reinterpret_cast<const T*>(data_.get());
    }

  private:
    // Hands the buffer back to where it came from (see pixel_memory.hpp).
    struct Release {
        std::size_t capacity;  // no initialiser here: unique_ptr value-initialises it, and one would keep the
                               // struct from being default-constructible inside this still incomplete class
        void operator()(std::uint8_t* p) const noexcept;
    };
    using Pixels = std::unique_ptr<std::uint8_t[], Release>;

    static Result<Image> allocate(std::uint32_t w, std::uint32_t h, Layout l, bool zeroed);

    Image(std::uint32_t w, std::uint32_t h, Layout l, Pixels d)
        : width_(w), height_(h), layout_(l), data_(std::move(d)) {}

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    Layout layout_ = Layout::Rgba8;
    Pixels data_;
};

}  // namespace vellumo
