// BMP: OS/2 core and Windows INFO/V2..V5 headers; 1/4/8-bit palettes, 16/32-bit bit fields, 24-bit,
// RLE4/RLE8. The DIB part is shared with ICO through bmp_dib.hpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/bmp_dib.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace dib {
namespace {

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3, kBiJpeg = 4, kBiPng = 5,
                        kBiAlphaBitFields = 6;

// A mask must be one run of set bits that fits the pixel; an empty mask means the channel is absent.
bool make_channel(std::uint32_t mask, unsigned bpp, Channel& ch) {
    ch = {};
    if (mask == 0) return true;
    if (bpp < 32 && (mask >> bpp) != 0) return false;
    const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
    const std::uint32_t m = mask >> shift;
    if ((m & (m + 1)) != 0) return false;  // not contiguous
    ch.mask = mask;
    ch.shift = shift;
    ch.bits = static_cast<unsigned>(std::popcount(m));
    return true;
}

// Channel value scaled to 0..255, rounded: v * 255 / (2^bits - 1).
struct Scaler {
    Channel ch;
    std::vector<std::uint8_t> table;  // for up to 16 bits
    std::uint64_t max = 0;

    explicit Scaler(const Channel& c) : ch(c) {
        if (ch.bits == 0) return;
        max = ch.bits == 32 ? 0xffffffffull : (std::uint64_t{1} << ch.bits) - 1;
        if (ch.bits <= 16) {
            table.resize(max + 1);
            for (std::uint64_t v = 0; v <= max; ++v)
                table[v] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
        }
    }
    std::uint8_t operator()(std::uint32_t px) const {
        if (ch.bits == 0) return 0;  // an empty colour mask: the channel is absent
        const std::uint32_t v = (px & ch.mask) >> ch.shift;
        if (!table.empty()) return table[v];
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
    }
};

std::string truncated(std::string_view what) {
    return std::string(what) + " truncated";
}

std::unexpected<std::string> bad(std::string_view format, std::string_view detail) {
    return fail(format_error(format, detail));
}

// The header's fields that decide how the rest is read.
struct Fields {
    std::uint32_t size = 0;
    std::int64_t width = 0, height = 0;  // height negative for a top-down bitmap
    std::uint32_t compression = kBiRgb;
    std::uint32_t colours_used = 0;
};

// The colour masks (red, green, blue, alpha), whether alpha is used, and how many of them are stored as words
// after a 40-byte header (the palette starts after them).
struct Masks {
    std::array<std::uint32_t, 4> rgba{};
    bool use_alpha = false;
    std::size_t words = 0;
};

// Reads the fields at fixed places of the header's versions: the OS/2 core header (12 bytes) has unsigned
// 16-bit sizes and no compression; the Windows ones (40 bytes and up) and OS/2 2.x (16, 64) signed 32-bit
// sizes. Sets the header size, the depth and the palette entry size in `info`.
Result<Fields> read_fields(Bytes data, std::string_view format, Info& info) {
    Reader r{data};
    Fields f;
    if (!r.u32le(f.size)) return bad(format, "bitmap header truncated");
    const std::uint32_t hsize = f.size;
    info.header_size = hsize;
    if (hsize != 12 && hsize != 16 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 64 &&
        hsize != 108 && hsize != 124)
        return bad(format, "unsupported bitmap header size " + std::to_string(hsize));
    if (data.size() < hsize) return bad(format, "bitmap header truncated");
    const std::uint8_t* h = data.data();

    if (hsize == 12) {  // OS/2 core header: unsigned 16-bit sizes, 3-byte palette entries
        f.width = load_u16le(h + 4);
        f.height = load_u16le(h + 6);
        info.bpp = load_u16le(h + 10);
        info.palette_entry = 3;
        if (info.bpp != 1 && info.bpp != 4 && info.bpp != 8 && info.bpp != 24)
            return bad(format, "unsupported bit depth " + std::to_string(info.bpp) + " in an OS/2 bitmap");
        return f;
    }
    f.width = static_cast<std::int32_t>(load_u32le(h + 4));
    f.height = static_cast<std::int32_t>(load_u32le(h + 8));
    info.bpp = load_u16le(h + 14);
    if (hsize >= 20) f.compression = load_u32le(h + 16);
    if (hsize >= 36) f.colours_used = load_u32le(h + 32);
    // OS/2 2.x headers number their compressions differently: 3 is Huffman, 4 is RLE24.
    if ((hsize == 16 || hsize == 64) && f.compression > kBiRle4)
        return bad(format, "unsupported OS/2 compression " + std::to_string(f.compression));
    return f;
}

// Width, height and row order. An icon's header counts the colour bitmap and the AND mask below it.
Status set_size(const Fields& f, Container container, std::string_view format, Info& info) {
    std::int64_t height = f.height;
    if (f.width <= 0) return bad(format, "invalid width " + std::to_string(f.width));
    if (height == 0 || height == INT32_MIN) return bad(format, "invalid height " + std::to_string(height));
    if (height < 0) {
        info.top_down = true;
        height = -height;
    }
    if (container == Container::Ico) {
        if (info.top_down) return bad(format, "top-down bitmap in an icon");
        height /= 2;
        if (height == 0) return bad(format, "invalid height in an icon bitmap");
    }
    info.width = static_cast<std::uint32_t>(f.width);
    info.height = static_cast<std::uint32_t>(height);
    return {};
}

// BI_RGB: a palette up to 8 bits, BGR at 24, and fixed masks (5-5-5, 8-8-8) at 16 and 32. The fourth byte
// of a 32-bit pixel is padding, except in an icon and where a V4/V5 header names an alpha mask that leaves
// the colour alone.
Result<Masks> rgb_masks(Bytes data, const Fields& f, Container container, std::string_view format,
                        Info& info) {
    const unsigned bpp = info.bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return bad(format, "unsupported bit depth " + std::to_string(bpp));
    Masks m;
    if (bpp <= 8) {
        info.kind = Kind::Palette;
        return m;
    }
    if (bpp == 24) {
        info.kind = Kind::Bgr24;
        return m;
    }
    info.kind = Kind::BitFields;
    m.rgba = bpp == 16 ? std::array<std::uint32_t, 4>{0x7c00, 0x03e0, 0x001f, 0}
                       : std::array<std::uint32_t, 4>{0xff0000, 0xff00, 0xff, 0};
    if (container == Container::Ico && bpp == 32) {
        m.rgba[3] = 0xff000000u;
        m.use_alpha = true;
    } else if (f.size >= 108) {
        const std::uint32_t a = load_u32le(data.data() + 52);
        if (a != 0 && (a & (m.rgba[0] | m.rgba[1] | m.rgba[2])) == 0) {
            m.rgba[3] = a;
            m.use_alpha = true;
        }
    }
    return m;
}

// BI_BITFIELDS and BI_ALPHABITFIELDS: after a 40-byte header the masks follow it as three or four words;
// larger headers hold them at bytes 40..55 (the alpha mask from 56-byte headers on).
Result<Masks> stored_masks(Bytes data, const Fields& f, std::string_view format, Info& info) {
    const unsigned bpp = info.bpp;
    if (bpp != 16 && bpp != 32) return bad(format, "bit fields with bit depth " + std::to_string(bpp));
    info.kind = Kind::BitFields;
    const bool with_alpha = f.compression == kBiAlphaBitFields;
    const std::uint8_t* h = data.data();
    Masks m;
    if (f.size == 40) {
        m.words = with_alpha ? 4 : 3;
        if (data.size() < f.size + m.words * 4) return bad(format, "bit masks truncated");
        for (std::size_t i = 0; i < m.words; ++i) m.rgba[i] = load_u32le(h + f.size + 4 * i);
        m.use_alpha = with_alpha;
        return m;
    }
    for (std::size_t i = 0; i < 3; ++i) m.rgba[i] = load_u32le(h + 40 + 4 * i);
    if (f.size >= 56) {
        m.rgba[3] = load_u32le(h + 52);
        m.use_alpha = true;
    } else if (with_alpha) {
        return bad(format, "alpha bit fields without an alpha mask");
    }
    return m;
}

// The pixel kind the compression names, with the masks of a bit-field bitmap.
Result<Masks> read_kind(Bytes data, const Fields& f, Container container, std::string_view format,
                        Info& info) {
    switch (f.compression) {
        case kBiRgb:
            return rgb_masks(data, f, container, format, info);
        case kBiRle8:
        case kBiRle4: {
            const unsigned depth = f.compression == kBiRle8 ? 8 : 4;
            if (container == Container::Ico) return bad(format, "compressed bitmap in an icon");
            if (info.bpp != depth)
                return bad(format,
                           "RLE" + std::to_string(depth) + " with bit depth " + std::to_string(info.bpp));
            if (info.top_down) return bad(format, "top-down RLE bitmap");
            info.kind = depth == 8 ? Kind::Rle8 : Kind::Rle4;
            return Masks{};
        }
        case kBiBitFields:
        case kBiAlphaBitFields:
            return stored_masks(data, f, format, info);
        case kBiJpeg:
            return bad(format, "JPEG-compressed bitmaps are not supported");
        case kBiPng:
            return bad(format, "PNG-compressed bitmaps are not supported");
        default:
            return bad(format, "unsupported compression " + std::to_string(f.compression));
    }
}

}  // namespace

std::uint64_t row_stride(std::uint32_t width, unsigned bpp) {
    return (std::uint64_t{width} * bpp + 31) / 32 * 4;
}

Result<Info> parse(Bytes data, Container container, std::string_view format) {
    Info info;
    const auto fields = read_fields(data, format, info);
    if (!fields) return std::unexpected(fields.error());
    if (auto sized = set_size(*fields, container, format, info); !sized)
        return std::unexpected(sized.error());
    const auto masks = read_kind(data, *fields, container, format, info);
    if (!masks) return std::unexpected(masks.error());

    const unsigned bpp = info.bpp;
    if (info.kind == Kind::BitFields) {
        const auto& m = masks->rgba;
        if (!make_channel(m[0], bpp, info.red) || !make_channel(m[1], bpp, info.green) ||
            !make_channel(m[2], bpp, info.blue) ||
            !make_channel(masks->use_alpha ? m[3] : 0, bpp, info.alpha))
            return bad(format, "invalid bit masks");
    }
    if (bpp <= 8) {
        const std::uint32_t max = 1u << bpp;
        info.palette_count = fields->colours_used == 0 ? max : std::min(fields->colours_used, max);
    }
    info.palette_offset = fields->size + masks->words * 4;

    const bool alpha = info.kind == Kind::Rle8 || info.kind == Kind::Rle4 || info.alpha.bits != 0;
    info.layout = container == Container::Ico || alpha ? Layout::Rgba8 : Layout::Rgb8;
    return info;
}

namespace {

template <unsigned C>
void put(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    if constexpr (C == 4) p[3] = a;
}

using Palette = std::array<std::array<std::uint8_t, 4>, 256>;  // RGBA

template <unsigned C>
void decode_rows(const Info& info, const Palette& pal, Bytes pixels, std::uint64_t stride, Image& img) {
    const std::uint32_t w = info.width;
    std::vector<Scaler> sc;
    if (info.kind == Kind::BitFields)
        sc = {Scaler(info.red), Scaler(info.green), Scaler(info.blue), Scaler(info.alpha)};
    for (std::uint32_t y = 0; y < info.height; ++y) {
        const std::uint8_t* in = pixels.data() + stride * y;
        std::uint8_t* out = img.row(info.top_down ? y : info.height - 1 - y);
        switch (info.kind) {
            case Kind::Palette: {
                const unsigned bpp = info.bpp;
                const unsigned per_byte = 8 / bpp;
                const unsigned mask = (1u << bpp) - 1;
                for (std::uint32_t x = 0; x < w; ++x, out += C) {
                    const unsigned shift = 8 - bpp * (x % per_byte + 1);
                    const auto& e = pal[(in[x / per_byte] >> shift) & mask];
                    put<C>(out, e[0], e[1], e[2], 255);
                }
                break;
            }
            case Kind::Bgr24:
                for (std::uint32_t x = 0; x < w; ++x, in += 3, out += C)
                    put<C>(out, in[2], in[1], in[0], 255);
                break;
            case Kind::BitFields: {
                const bool has_alpha = info.alpha.bits != 0;
                for (std::uint32_t x = 0; x < w; ++x, out += C) {
                    std::uint32_t v;
                    if (info.bpp == 16) {
                        v = load_u16le(in);
                        in += 2;
                    } else {
                        v = load_u32le(in);
                        in += 4;
                    }
                    put<C>(out, sc[0](v), sc[1](v), sc[2](v), has_alpha ? sc[3](v) : 255);
                }
                break;
            }
            default:
                break;
        }
    }
}

// RLE8/RLE4 into a zeroed Rgba8 image: pixels the stream skips stay transparent. Every step consumes at least
// two input bytes, so the loop ends with the input.
Status decode_rle(const Info& info, const Palette& pal, Bytes d, Image& img, std::string_view format) {
    const auto err = [&](std::string_view detail) { return fail(format_error(format, detail)); };
    const bool four = info.kind == Kind::Rle4;
    const std::uint32_t w = info.width, h = info.height;
    std::uint32_t x = 0, y = 0;  // y counts rows from the bottom
    std::size_t pos = 0;
    const auto set = [&](std::uint32_t px, unsigned index) {
        const auto& e = pal[index];
        put<4>(img.row(h - 1 - y) + std::size_t{px} * 4, e[0], e[1], e[2], 255);
    };
    for (;;) {
        if (d.size() - pos < 2) return err("RLE data ends before the end-of-bitmap marker");
        const unsigned n = d[pos], c = d[pos + 1];
        pos += 2;
        if (n > 0) {  // a run of one index (RLE4: two alternating indices)
            if (y >= h) return err("RLE data past the last row");
            // Some writers encode the row padding too: what runs past the row end is dropped.
            const unsigned k = std::min<std::uint32_t>(n, w - x);
            for (unsigned i = 0; i < k; ++i) set(x + i, four ? (i % 2 == 0 ? c >> 4 : c & 15) : c);
            x += k;
            continue;
        }
        if (c == 0) {  // end of line
            x = 0;
            if (y < h) ++y;
        } else if (c == 1) {  // end of bitmap
            return {};
        } else if (c == 2) {  // delta: move right and up
            if (d.size() - pos < 2) return err("RLE delta truncated");
            const std::uint32_t dx = d[pos], dy = d[pos + 1];
            pos += 2;
            if (dx > w - x || dy > h - y) return err("RLE delta past the end of the image");
            x += dx;
            y += dy;
        } else {  // absolute run of c indices, padded to a 16-bit boundary
            std::size_t len = four ? (c + 1) / 2 : c;
            len += len & 1;
            if (d.size() - pos < len) return err("RLE data truncated");
            if (y >= h) return err("RLE data past the last row");
            const unsigned k = std::min<std::uint32_t>(c, w - x);
            for (unsigned i = 0; i < k; ++i) {
                const unsigned b = d[pos + (four ? i / 2 : i)];
                set(x + i, four ? (i % 2 == 0 ? b >> 4 : b & 15) : b);
            }
            x += k;
            pos += len;
        }
    }
}

}  // namespace

Result<Image> decode(const Info& info, Bytes palette, Bytes pixels, const DecodeOptions& options,
                     std::string_view format) {
    Palette pal;
    for (auto& e : pal) e = {0, 0, 0, 255};
    const std::size_t entries =
        std::min<std::size_t>(info.palette_count, palette.size() / info.palette_entry);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* p = palette.data() + i * info.palette_entry;
        pal[i] = {p[2], p[1], p[0], 255};
    }

    if (info.kind == Kind::Rle8 || info.kind == Kind::Rle4) {
        std::uint64_t bytes = 0;
        if (!image_byte_size(info.width, info.height, Layout::Rgba8, bytes) || bytes > options.max_bytes)
            return fail(memory_limit_text());
        auto img = Image::create_zeroed(info.width, info.height, Layout::Rgba8);
        if (!img) return img;
        if (auto st = decode_rle(info, pal, pixels, *img, format); !st) return std::unexpected(st.error());
        return img;
    }

    // The last row may lack its padding; everything before it must be whole.
    const std::uint64_t stride = row_stride(info.width, info.bpp);
    const std::uint64_t last = (std::uint64_t{info.width} * info.bpp + 7) / 8;
    if (pixels.size() < last || (pixels.size() - last) / stride < info.height - 1)
        return fail(format_error(format, truncated("pixel data")));
    auto img = new_decoded_image(info.width, info.height, info.layout, options);
    if (!img) return img;
    if (info.layout == Layout::Rgba8)
        decode_rows<4>(info, pal, pixels, stride, *img);
    else
        decode_rows<3>(info, pal, pixels, stride, *img);
    return img;
}

}  // namespace dib

namespace {

constexpr std::size_t kFileHeader = 14;

struct Parsed {
    dib::Info info;
    Bytes palette;
    Bytes pixels;
};

Result<Parsed> parse_file(Bytes data) {
    const auto err = [](std::string_view detail) { return fail(format_error("BMP", detail)); };
    if (data.size() < kFileHeader + 4) return err("file too short for the header");
    if (data[0] != 'B' || data[1] != 'M') return err("missing BM signature");
    const std::uint32_t off = load_u32le(data.data() + 10);
    auto info = dib::parse(data.subspan(kFileHeader), dib::Container::Bmp, "BMP");
    if (!info) return std::unexpected(info.error());
    const std::uint64_t pal_start = kFileHeader + info->palette_offset;
    if (off < pal_start) return err("pixel data offset " + std::to_string(off) + " inside the header");
    if (off > data.size())
        return err("pixel data offset " + std::to_string(off) + " beyond the end of the file");
    Parsed p{*info, {}, data.subspan(off)};
    if (info->palette_count > 0) {
        // The palette ends where the pixels begin, even when the header asks for more entries.
        const std::uint64_t want = std::uint64_t{info->palette_count} * info->palette_entry;
        const std::uint64_t room = off - pal_start;
        const std::uint64_t len = std::min(want, room);
        if (len < info->palette_entry) return err("missing colour palette");
        p.palette = data.subspan(pal_start, len);
    }
    return p;
}

}  // namespace

bool bmp_signature(Bytes head) {
    return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

Result<Header> bmp_header(Bytes data) {
    auto p = parse_file(data);
    if (!p) return std::unexpected(p.error());
    return Header{p->info.width, p->info.height, p->info.layout};
}

Result<Image> bmp_decode(Bytes data, const DecodeOptions& options) {
    auto p = parse_file(data);
    if (!p) return std::unexpected(p.error());
    return dib::decode(p->info, p->palette, p->pixels, options, "BMP");
}

// Rgb8 → 24-bit BI_RGB; Rgba8/La8 → 32-bit BGRA with a V4 header and an alpha mask; L8 → 8-bit grey palette.
Result<Buffer> bmp_encode(const Image& src) {
    if (src.empty()) return fail("Cannot write an empty image as BMP");
    if (src.width() > INT32_MAX || src.height() > INT32_MAX) return fail("The image is too large for BMP");
    Layout target = to_8bit(src.layout());
    if (target == Layout::La8) target = Layout::Rgba8;
    auto conv = InLayout::of(src, target);
    if (!conv) return std::unexpected(conv.error());
    const Image& img = **conv;

    const unsigned bpp = target == Layout::L8 ? 8 : target == Layout::Rgb8 ? 24 : 32;
    const std::uint32_t hsize = bpp == 32 ? 108 : 40;
    const std::uint32_t palette_bytes = bpp == 8 ? 256 * 4 : 0;
    const std::uint64_t stride = dib::row_stride(img.width(), bpp);
    const std::uint64_t image_bytes = stride * img.height();
    const std::uint64_t off = kFileHeader + hsize + palette_bytes;
    if (off + image_bytes > UINT32_MAX) return fail("The image is too large for BMP");

    Buffer b;
    b.reserve(off + image_bytes);
    put_u8(b, 'B');
    put_u8(b, 'M');
    put_u32le(b, static_cast<std::uint32_t>(off + image_bytes));
    put_u32le(b, 0);
    put_u32le(b, static_cast<std::uint32_t>(off));
    put_u32le(b, hsize);
    put_u32le(b, img.width());
    put_u32le(b, img.height());  // bottom-up, the form every reader knows
    put_u16le(b, 1);
    put_u16le(b, static_cast<std::uint16_t>(bpp));
    put_u32le(b, bpp == 32 ? 3 : 0);  // BI_BITFIELDS carries the alpha mask
    put_u32le(b, static_cast<std::uint32_t>(image_bytes));
    put_u32le(b, 2835);  // 72 dpi
    put_u32le(b, 2835);
    put_u32le(b, bpp == 8 ? 256 : 0);
    put_u32le(b, 0);
    if (bpp == 32) {
        put_u32le(b, 0x00ff0000);
        put_u32le(b, 0x0000ff00);
        put_u32le(b, 0x000000ff);
        put_u32le(b, 0xff000000);
        put_u32le(b, 0x73524742);       // colour space 'sRGB'
        b.insert(b.end(), 36 + 12, 0);  // end points and gamma, unused with sRGB
    }
    for (unsigned i = 0; i < palette_bytes / 4; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        put_u8(b, v);
        put_u8(b, v);
        put_u8(b, v);
        put_u8(b, 0);
    }
    // Rows go straight into the sized buffer; padding stays zero.
    const std::size_t head = b.size();
    b.resize(head + image_bytes, 0);
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(img.height() - 1 - y);
        std::uint8_t* o = b.data() + head + stride * y;
        switch (bpp) {
            case 8:
                std::memcpy(o, p, img.width());
                break;
            case 24:
                for (std::uint32_t x = 0; x < img.width(); ++x, p += 3, o += 3) {
                    o[0] = p[2];
                    o[1] = p[1];
                    o[2] = p[0];
                }
                break;
            default:
                for (std::uint32_t x = 0; x < img.width(); ++x, p += 4, o += 4) {
                    o[0] = p[2];
                    o[1] = p[1];
                    o[2] = p[0];
                    o[3] = p[3];
                }
        }
    }
    return b;
}

}  // namespace vellumo::codecs
