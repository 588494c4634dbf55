// Partial JPEG decoding (skipped rows, cropped columns, early stop) on hostile input. The first four bytes
// choose the window as fractions of the image; the rest is the file. A window that decodes must have the
// window's size, and where the whole file decodes too, the window must hold the same pixels. The window's
// size also asks for a reduced-scale decode of the whole file, which must be at least that large and smaller
// than the image.
#include <algorithm>

#include "decode_checks.hpp"
#include "imaging/pixel_ops.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const codecs::Bytes in(data + 4, size - 4);
    auto header = codecs::jpeg_header(in);
    if (!header || header->width == 0 || header->height == 0) return 0;
    std::uint64_t bytes = 0;
    if (!image_byte_size(header->width, header->height, header->layout, bytes) || bytes > fuzz::kMaxBytes)
        return 0;

    const auto part = [](std::uint32_t side, std::uint8_t f) {
        return static_cast<std::uint32_t>(std::uint64_t{side} * f / 256);
    };
    codecs::Window w;
    w.x = part(header->width, data[0]);
    w.y = part(header->height, data[1]);
    w.w = std::max<std::uint32_t>(1, part(header->width - w.x, data[2]));
    w.h = std::max<std::uint32_t>(1, part(header->height - w.y, data[3]));

    if (auto small = codecs::jpeg_reduced(in, w.w, w.h, fuzz::options()))
        if (small->width() < w.w || small->height() < w.h || small->width() > header->width ||
            small->height() > header->height || small->layout() != header->layout)
            fuzz::bug("the reduced decode has a size outside what was asked");

    auto region = codecs::jpeg_decode_region(in, w, fuzz::options());
    if (!region) return 0;
    if (region->width() != w.w || region->height() != w.h || region->layout() != header->layout)
        fuzz::bug("the window decoded to another size or layout");
    auto full = codecs::jpeg_decode(in, fuzz::options());
    if (!full) return 0;  // damage below the window fails only the whole decode
    auto want = crop_window(*full, w.x, w.y, w.w, w.h);
    if (!want || !fuzz::same_pixels(*region, *want)) fuzz::bug("the window differs from the full decode");
    return 0;
}
