// TGA: colour-mapped, true-colour and grey images (types 1, 2, 3) and their RLE forms (9, 10, 11).
// TGA has no signature and is chosen by extension alone, so the header is checked strictly: a file of random
// bytes should not pass for an image.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

// Reads and writes TGA images. parse checks the 18-byte header and the lengths that follow it,
// then fills an Info that both tga_header and tga_decode rely on. During a decode, a Converter is
// built once from the Info, and for mapped images from the colour map. It turns stored pixels into
// the output layout in file order, whether raw or RLE. orient then flips rows and columns into
// top-left order. tga_encode always writes RLE grey or true colour with one byte per sample and a
// top-left origin, and ends with the version 2 footer.
constexpr std::size_t kHeader = 18;

std::string error(std::string_view detail) {
    return format_error("TGA", detail);
}

// How a stored pixel is laid out. Mapped is an 8-bit index into the colour map. Grey16 is a grey
// byte followed by an alpha byte. The Bgr kinds are little-endian 5-5-5 with an optional top bit,
// or three or four bytes in blue, green, red (alpha) order.
enum class Pixel : std::uint8_t { Mapped, Grey8, Grey16, Bgr16, Bgr24, Bgr32 };

// Holds everything the decoder needs from the header, with offsets already checked against the
// file by parse. layout is what the decoded image gets, and it can leave out an alpha the file
// stores, for example 32-bit pixels with zero alpha bits.
struct Info {
    std::uint32_t width = 0, height = 0;
    bool rle = false;
    Pixel pixel = Pixel::Bgr24;
    unsigned bytes_per_pixel = 0;
    // These come from descriptor bits 5 and 4. A TGA is bottom-up and left-to-right unless they
    // are set.
    bool top_down = false, right_to_left = false;
    // Colour map: entries stored, the index of the first one, bits per entry, where it starts.
    unsigned map_length = 0, map_first = 0, map_bits = 0;
    // Byte offsets from the start of the file. The map follows the 18-byte header and the ID
    // field, and the pixels follow the map.
    std::size_t map_offset = 0;
    std::size_t pixel_offset = 0;
    Layout layout = Layout::Rgb8;
};

// The entry sizes that colour() can turn into RGBA.
bool valid_map_bits(unsigned b) {
    return b == 15 || b == 16 || b == 24 || b == 32;
}

// Checks the type, map fields, interleave bits and size first, then the depth and alpha-bit count
// each type allows. Header bytes: 0 is the ID length, 1 the map type, 2 the image type, 3–7 the
// map's first index, length and entry bits, 12–15 width and height, 16 depth, and 17 the
// descriptor, whose low four bits count alpha bits.
Result<Info> parse(Bytes d) {
    if (d.size() < kHeader) return fail(error("file too short for the header"));
    const unsigned id_length = d[0], map_type = d[1], type = d[2];
    const unsigned map_first = load_u16le(d.data() + 3), map_length = load_u16le(d.data() + 5),
                   map_bits = d[7];
    const unsigned width = load_u16le(d.data() + 12), height = load_u16le(d.data() + 14), depth = d[16],
                   descriptor = d[17];
    const unsigned alpha_bits = descriptor & 15;

    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return fail(error("unsupported image type " + std::to_string(type)));
    if (map_type > 1) return fail(error("invalid colour map type " + std::to_string(map_type)));
    if (descriptor & 0xc0) return fail(error("interleaved images are not supported"));
    if (width == 0 || height == 0) return fail(error("zero width or height"));
    // With a map, the entry size must be one that colour() reads. Without one, the length must be
    // zero and the size either zero or valid; otherwise the header is rejected.
    if (map_type == 1) {
        if (!valid_map_bits(map_bits))
            return fail(error("invalid colour map entry size " + std::to_string(map_bits)));
    } else if (map_length != 0 || (map_bits != 0 && !valid_map_bits(map_bits))) {
        return fail(error("colour map fields set without a colour map"));
    }

    Info info;
    info.width = width;
    info.height = height;
    info.rle = type >= 9;
    info.top_down = descriptor & 0x20;
    info.right_to_left = descriptor & 0x10;
    const auto bad_depth = [&] {
        return fail(error("unsupported pixel depth " + std::to_string(depth) + " with " +
                          std::to_string(alpha_bits) + " alpha bits for image type " + std::to_string(type)));
    };
    // Types 9–11 are types 1–3 with RLE, so type & 7 picks the pixel kind for both forms.
    switch (type & 7) {
        case 1:
            if (map_type != 1 || map_length == 0)
                return fail(error("colour-mapped image without a colour map"));
            if (depth != 8 || alpha_bits > 8) return bad_depth();
            info.pixel = Pixel::Mapped;
            // Alpha comes only from 16- or 32-bit entries, and only when the descriptor declares
            // alpha bits. With 15- or 24-bit entries, or zero alpha bits, the layout is Rgb8 and
            // the map's alpha is cut off.
            info.layout = (map_bits == 32 || map_bits == 16) && alpha_bits > 0 ? Layout::Rgba8 : Layout::Rgb8;
            break;
        case 2:
            if (depth == 15 || depth == 16) {
                if (alpha_bits > 1) return bad_depth();
                info.pixel = Pixel::Bgr16;
                // Depth 15 never has alpha. Depth 16 has alpha only when the descriptor declares
                // one bit; otherwise bit 15 of each pixel is ignored.
                info.layout = depth == 16 && alpha_bits == 1 ? Layout::Rgba8 : Layout::Rgb8;
            } else if (depth == 24) {
                if (alpha_bits != 0) return bad_depth();
                info.pixel = Pixel::Bgr24;
                info.layout = Layout::Rgb8;
            } else if (depth == 32) {
                if (alpha_bits != 0 && alpha_bits != 8) return bad_depth();
                info.pixel = Pixel::Bgr32;
                info.layout = alpha_bits ? Layout::Rgba8 : Layout::Rgb8;
            } else {
                return bad_depth();
            }
            break;
        default:  // 3: grey
            if (depth == 8 && alpha_bits == 0) {
                info.pixel = Pixel::Grey8;
                info.layout = Layout::L8;
            } else if (depth == 16 && alpha_bits <= 8) {
                // A 16-bit grey pixel is a grey byte plus an alpha byte. With zero alpha bits, the
                // second byte is dropped by the L8 layout.
                info.pixel = Pixel::Grey16;
                info.layout = alpha_bits ? Layout::La8 : Layout::L8;
            } else {
                return bad_depth();
            }
    }
    // Bytes per stored pixel: 8 bits give 1, 15 and 16 give 2, 24 gives 3, and 32 gives 4.
    info.bytes_per_pixel = (depth + 7) / 8;
    info.map_offset = kHeader + id_length;
    // A map on a non-mapped type is recorded only so that it is skipped. The Converter reads a map
    // only for mapped pixels.
    if (map_type == 1) {
        info.map_length = map_length;
        info.map_first = map_first;
        info.map_bits = map_bits;
    }
    // For example, 256 entries of 24 bits take 768 bytes, and 256 entries of 15 bits take 512.
    // Without a map, both fields stay 0 and the pixels start right after the ID.
    const std::uint64_t map_bytes = std::uint64_t{info.map_length} * ((info.map_bits + 7) / 8);
    info.pixel_offset = info.map_offset + map_bytes;
    if (info.pixel_offset > d.size()) return fail(error("colour map truncated"));
    if (!info.rle) {
        const std::uint64_t need = std::uint64_t{width} * height * info.bytes_per_pixel;
        // Only raw data can be sized up front; RLE data is checked packet by packet while
        // decoding. The subtraction cannot wrap, because pixel_offset was just checked to lie
        // within the file.
        if (need > d.size() - info.pixel_offset) return fail(error("pixel data truncated"));
    }
    return info;
}

// Rounded like every other bit-depth scaling here: v * 255 / 31.
std::uint8_t five_to_eight(unsigned v) {
    // Adding 15, about half of 31, rounds to the nearest value: 16 gives 132, 31 gives 255, and 0
    // gives 0.
    return static_cast<std::uint8_t>((v * 255 + 15) / 31);
}

// One stored colour (map entry or pixel) as RGBA.
std::array<std::uint8_t, 4> colour(const std::uint8_t* p, unsigned bits) {
    // A 16-bit colour is little-endian with five bits each of red, green and blue from bit 14
    // down, and bit 15 as a one-bit alpha that becomes 0 or 255.
    switch (bits) {
        case 15:
        case 16: {
            const unsigned v = load_u16le(p);
            return {five_to_eight(v >> 10 & 31), five_to_eight(v >> 5 & 31), five_to_eight(v & 31),
                    static_cast<std::uint8_t>(v & 0x8000 ? 255 : 0)};
        }
        case 24:
            return {p[2], p[1], p[0], 255};
        // The 32-bit order is blue, green, red, alpha.
        default:
            return {p[2], p[1], p[0], p[3]};
    }
}

// Converts stored pixels to the output layout; colour-mapped indices go through a 256-entry table.
struct Converter {
    const Info& info;
    // Filled only for mapped images. It has 256 entries because mapped pixels are 8-bit indices,
    // so every index lands inside the table.
    std::array<std::array<std::uint8_t, 4>, 256> table{};
    unsigned out_channels;

    Converter(const Info& i, Bytes d) : info(i), out_channels(channels(i.layout)) {
        if (info.pixel != Pixel::Mapped) return;
        const unsigned entry = (info.map_bits + 7) / 8;
        for (unsigned idx = 0; idx < 256; ++idx) {
            // An index outside the map gives opaque black.
            table[idx] = {0, 0, 0, 255};
            // For example, map_first 16 with map_length 4 fills indices 16–19. The first test runs
            // before the unsigned subtraction, so that subtraction cannot wrap. Map entries that
            // would fall beyond index 255 are never read.
            if (idx < info.map_first || idx - info.map_first >= info.map_length) continue;
            table[idx] =
                colour(d.data() + info.map_offset + std::size_t{idx - info.map_first} * entry, info.map_bits);
        }
    }

    // Writes out_channels bytes for one stored pixel. Colour paths go through RGBA and copy only
    // as many channels as the layout has, so an alpha the layout lacks is cut off by the copy
    // length.
    void operator()(const std::uint8_t* p, std::uint8_t* out) const {
        std::array<std::uint8_t, 4> c;
        switch (info.pixel) {
            case Pixel::Mapped:
                c = table[p[0]];
                break;
            case Pixel::Grey8:
                out[0] = p[0];
                return;
            case Pixel::Grey16:
                out[0] = p[0];
                // The alpha byte is copied only for La8; with zero alpha bits the layout is L8.
                if (out_channels == 2) out[1] = p[1];
                return;
            case Pixel::Bgr16:
                c = colour(p, 16);
                break;
            case Pixel::Bgr24:
                c = colour(p, 24);
                break;
            case Pixel::Bgr32:
                c = colour(p, 32);
                break;
        }
        std::memcpy(out, c.data(), out_channels);
    }
};

// Pixels arrive in file order; rows are put in place afterwards.
void orient(const Info& info, Image& img) {
    const std::size_t rb = img.row_bytes(), px = img.pixel_bytes();
    // Bottom-up files (bit 5 clear) are reversed by swapping row y with row height−1−y. With
    // height 4, rows 0 and 3 swap, then rows 1 and 2; a single row is left alone.
    if (!info.top_down) {
        std::vector<std::uint8_t> tmp(rb);
        for (std::uint32_t y = 0, z = img.height() - 1; y < z; ++y, --z) {
            std::memcpy(tmp.data(), img.row(y), rb);
            std::memcpy(img.row(y), img.row(z), rb);
            std::memcpy(img.row(z), tmp.data(), rb);
        }
    }
    if (info.right_to_left) {
        for (std::uint32_t y = 0; y < img.height(); ++y) {
            std::uint8_t* r = img.row(y);
            // Swaps whole pixels of px bytes from both ends toward the middle, which mirrors the
            // row.
            for (std::uint32_t a = 0, b = img.width() - 1; a < b; ++a, --b)
                std::swap_ranges(r + a * px, r + (a + 1) * px, r + b * px);
        }
    }
}

}  // namespace

// Runs the same checks as a decode, including that raw pixel data fits, and reports the layout the
// decode would produce.
Result<Header> tga_header(Bytes data) {
    auto info = parse(data);
    if (!info) return std::unexpected(info.error());
    return Header{info->width, info->height, info->layout};
}

Result<Image> tga_decode(Bytes data, const DecodeOptions& options) {
    auto parsed = parse(data);
    if (!parsed) return std::unexpected(parsed.error());
    const Info& info = *parsed;
    // The caller's decode options are applied here, and a failure is returned as it is.
    auto img = new_decoded_image(info.width, info.height, info.layout, options);
    if (!img) return img;
    // Built before the loops so the colour map becomes the lookup table once, not once per pixel.
    const Converter conv(info, data);
    const std::size_t in_px = info.bytes_per_pixel, out_px = img->pixel_bytes();
    const std::uint64_t total = std::uint64_t{info.width} * info.height;
    std::uint8_t* out = img->data();
    // Reads packets from the start of the pixel data. It is used only on the RLE path.
    Reader r{data, info.pixel_offset};

    if (!info.rle) {
        const std::uint8_t* in = data.data() + info.pixel_offset;  // length checked by parse
        for (std::uint64_t i = 0; i < total; ++i, in += in_px, out += out_px) conv(in, out);
    } else {
        // Packets may cross rows but never run past the last pixel; each writes at least one pixel.
        std::uint64_t done = 0;
        while (done < total) {
            std::uint8_t head = 0;
            if (!r.u8(head)) return fail(error("RLE data truncated"));
            // The low seven bits hold count−1, so a packet covers 1 to 128 pixels. Bit 7 marks a
            // run of one repeated value; otherwise n literal pixels follow.
            const unsigned n = (head & 0x7f) + 1u;
            // A packet longer than the pixels left is rejected rather than clipped, so nothing is
            // written past the end of the image.
            if (n > total - done) return fail(error("RLE packet past the end of the image"));
            Bytes px;
            if (head & 0x80) {
                if (!r.bytes(in_px, px)) return fail(error("RLE data truncated"));
                conv(px.data(), out);
                // The run's pixel is converted once, and its output bytes are copied to the
                // remaining n−1 places.
                for (unsigned i = 1; i < n; ++i) std::memcpy(out + i * out_px, out, out_px);
            } else {
                if (!r.bytes(in_px * n, px)) return fail(error("RLE data truncated"));
                for (unsigned i = 0; i < n; ++i) conv(px.data() + i * in_px, out + i * out_px);
            }
            out += n * out_px;
            done += n;
        }
    }
    // Orientation is fixed last because packets were written in file order, and they may cross
    // rows.
    orient(info, *img);
    return img;
}

// RLE, top-left origin, packets kept within a row (some readers expect that).
Result<Buffer> tga_encode(const Image& src) {
    // Width and height go into 16-bit header fields, which is why both are limited to 65535.
    if (src.empty()) return fail("Cannot write an empty image as TGA");
    if (src.width() > 65535 || src.height() > 65535)
        return fail("TGA images can be at most 65535 × 65535 pixels; this one is " +
                    std::to_string(src.width()) + " × " + std::to_string(src.height()));
    // After conversion to the to_8bit layout, every sample is a single byte, so the depth byte
    // below is channels × 8.
    const Layout target = to_8bit(src.layout());
    auto conv = InLayout::of(src, target);
    if (!conv) return std::unexpected(conv.error());
    const Image& img = **conv;
    const Layout l = img.layout();
    const bool grey = is_grey(l);
    const unsigned ch = img.channels();

    // Worst case: every pixel in a raw packet, one packet header per 128 pixels.
    const std::size_t packets = (std::size_t{img.width()} + 127) / 128 * img.height();
    Buffer b;
    b.reserve(kHeader + img.byte_size() + packets + 26);
    put_u8(b, 0);               // no ID
    put_u8(b, 0);               // no colour map
    put_u8(b, grey ? 11 : 10);  // RLE grey / true colour
    b.insert(b.end(), 5, 0);    // colour map fields
    put_u16le(b, 0);            // origin
    put_u16le(b, 0);
    put_u16le(b, static_cast<std::uint16_t>(img.width()));
    put_u16le(b, static_cast<std::uint16_t>(img.height()));
    put_u8(b, static_cast<std::uint8_t>(ch * 8));
    // Bit 5 marks a top-down origin, matching the row order written below. The low bits declare 8
    // alpha bits only when the layout has alpha.
    put_u8(b, static_cast<std::uint8_t>(0x20 | (has_alpha(l) ? 8 : 0)));

    // Stored order: grey as is; colour as BGR(A).
    const auto put_px = [&](const std::uint8_t* p) {
        if (grey) {
            b.insert(b.end(), p, p + ch);
        } else {
            put_u8(b, p[2]);
            put_u8(b, p[1]);
            put_u8(b, p[0]);
            if (ch == 4) put_u8(b, p[3]);
        }
    };
    const std::uint32_t w = img.width();
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        const std::uint8_t* row = img.row(y);
        // Compares whole pixels of ch bytes within this row only, so no packet spans two rows.
        const auto same = [&](std::uint32_t a, std::uint32_t c) {
            return std::memcmp(row + std::size_t{a} * ch, row + std::size_t{c} * ch, ch) == 0;
        };
        std::uint32_t x = 0;
        while (x < w) {
            // Counts equal pixels from x, up to the 128 a packet can hold. A run of two or more
            // becomes a run packet.
            std::uint32_t run = 1;
            while (x + run < w && run < 128 && same(x, x + run)) ++run;
            if (run >= 2) {
                put_u8(b, static_cast<std::uint8_t>(0x80 | (run - 1)));
                put_px(row + std::size_t{x} * ch);
                x += run;
                continue;
            }
            // A raw packet up to the next pair of equal pixels.
            std::uint32_t n = 1;
            while (x + n < w && n < 128 && !(x + n + 1 < w && same(x + n, x + n + 1))) ++n;
            // The raw packet stops before a pixel that equals its right neighbour, so that pair
            // starts the next run. For example, the row A B C C D becomes raw A B, then a run of
            // C×2, then raw D.
            put_u8(b, static_cast<std::uint8_t>(n - 1));
            for (std::uint32_t i = 0; i < n; ++i) put_px(row + std::size_t{x + i} * ch);
            x += n;
        }
    }
    // TGA 2.0 footer without extension or developer areas.
    put_u32le(b, 0);
    // Both the extension and developer area offsets are zero. The signature text follows, then a
    // terminating zero byte.
    put_u32le(b, 0);
    put_text(b, "TRUEVISION-XFILE.");
    put_u8(b, 0);
    return b;
}

}  // namespace vellumo::codecs
