/*
 * Sizes, allocates and copies image buffers. allocate checks the byte size for 64-bit overflow,
 * against a cap of half the physical memory, and against size_t before asking pixel_memory for the
 * bytes. The capacity acquire reports is stored in the Release deleter, so release receives it
 * when the buffer is freed. create and create_zeroed differ only in whether acquire is asked to
 * zero.
 */
#include "imaging/image.hpp"

#include <unistd.h>

#include <cstring>

#include "imaging/pixel_memory.hpp"

namespace vellumo {
namespace {

// No single image may take more than half the machine's memory: with overcommit a larger request can
// "succeed" and then bring the process down when its pages are touched.
std::uint64_t allocation_cap() {
    static const std::uint64_t cap = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        // The cap is computed once, on the first call. If sysconf cannot report the memory size,
        // it falls back to 8 << 30 bytes, which is 8 GiB.
        if (pages <= 0 || page <= 0) return std::uint64_t{8} << 30;
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2;
    }();
    return cap;
}

}  // namespace

std::string_view layout_name(Layout l) {
    switch (l) {
        case Layout::L8:
            return "L8";
        case Layout::La8:
            return "La8";
        case Layout::Rgb8:
            return "Rgb8";
        case Layout::Rgba8:
            return "Rgba8";
        case Layout::L16:
            return "L16";
        case Layout::La16:
            return "La16";
        case Layout::Rgb16:
            return "Rgb16";
        case Layout::Rgba16:
            return "Rgba16";
        case Layout::Rgb32F:
            return "Rgb32F";
        case Layout::Rgba32F:
            return "Rgba32F";
    }
    return "?";
}

bool image_byte_size(std::uint64_t w, std::uint64_t h, Layout l, std::uint64_t& bytes) {
    const std::uint64_t bpp = bytes_per_pixel(l);
    // Each product is checked before it is formed: h > UINT64_MAX / w means w × h would wrap. A
    // zero width or height gives 0 bytes and succeeds.
    if (w != 0 && h > UINT64_MAX / w) return false;
    const std::uint64_t px = w * h;
    if (px != 0 && bpp > UINT64_MAX / px) return false;
    bytes = px * bpp;
    return true;
}

void Image::Release::operator()(std::uint8_t* p) const noexcept {
    pixel_memory::release(p, capacity);
}

Result<Image> Image::allocate(std::uint32_t w, std::uint32_t h, Layout l, bool zeroed) {
    std::uint64_t bytes = 0;
    std::size_t capacity = 0;
    std::uint8_t* p = nullptr;
    // If any check fails, p stays null, so overflow, the cap and a failed acquire all yield the
    // same message.
    if (image_byte_size(w, h, l, bytes) && bytes <= allocation_cap() && bytes <= SIZE_MAX)
        p = pixel_memory::acquire(static_cast<std::size_t>(bytes), zeroed, capacity);
    if (!p)
        return fail("Not enough memory for a " + std::to_string(w) + " × " + std::to_string(h) + " image");
    // The capacity from acquire travels with the buffer and is passed back to release.
    return Image(w, h, l, Pixels(p, Release{capacity}));
}

Result<Image> Image::create(std::uint32_t width, std::uint32_t height, Layout layout) {
    return allocate(width, height, layout, false);
}

Result<Image> Image::create_zeroed(std::uint32_t width, std::uint32_t height, Layout layout) {
    return allocate(width, height, layout, true);
}

Result<Image> Image::clone() const {
    auto r = create(width_, height_, layout_);
    // An allocation failure is returned unchanged. Empty images skip the memcpy.
    if (r && byte_size()) std::memcpy(r->data(), data(), byte_size());
    return r;
}

}  // namespace vellumo
