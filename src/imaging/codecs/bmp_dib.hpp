// The device-independent bitmap (the part of a BMP file after its 14-byte file header, and the bitmap form of
// an ICO entry). Internal to bmp.cpp and ico.cpp, which define and use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs::dib {

enum class Container : std::uint8_t { Bmp, Ico };

enum class Kind : std::uint8_t { Palette, Bgr24, BitFields, Rle8, Rle4 };

// One colour channel of a bit-field pixel: the mask, where it starts and how many bits it holds (0 = absent).
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;
};

struct Info {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // rows of the colour bitmap (an ICO entry's header counts the AND mask too)
    bool top_down = false;
    unsigned bpp = 0;
    Kind kind = Kind::Palette;
    Channel red, green, blue, alpha;  // Kind::BitFields only
    std::uint32_t palette_count = 0;  // entries the header asks for, at most 2^bpp
    unsigned palette_entry = 4;       // bytes per palette entry: 3 in the OS/2 core header
    std::size_t palette_offset = 0;   // from the start of the DIB header (after any mask words)
    Layout layout = Layout::Rgb8;     // what decode() produces
};

// Parses the header at the start of `dib`. For an ICO entry the height is halved (it covers the AND mask),
// the output is always Rgba8 and a 32-bit BI_RGB bitmap carries alpha in its fourth byte.
Result<Info> parse(Bytes dib, Container container, std::string_view format);

// Bytes of one stored row (rows are padded to 4 bytes).
std::uint64_t row_stride(std::uint32_t width, unsigned bpp);

// Decodes the bitmap. `palette` holds the palette entries actually present (fewer than the header asks for is
// allowed; missing entries and indices beyond the palette give opaque black); `pixels` starts at the first
// row and may run on to the end of the file. Uncompressed data is checked to be long enough before the image
// is allocated.
Result<Image> decode(const Info& info, Bytes palette, Bytes pixels, const DecodeOptions& options,
                     std::string_view format);

}  // namespace vellumo::codecs::dib
