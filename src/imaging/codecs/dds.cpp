// DirectDraw Surface: "DDS ", a 124-byte header, an optional DX10 header, then the surfaces. Only the first
// surface's top mip level is read; for cube maps, volumes and arrays that is the first face, slice or
// element, which is stored first.
//
// Read: uncompressed 8/16/24/32-bit pixels with any contiguous channel masks (RGB, and luminance), BC1 (DXT1,
// with its 1-bit alpha mode), BC2 (DXT3) and BC3 (DXT5), and through the DX10 header BC1–BC3 and
// R8G8B8A8 / B8G8R8A8 / B8G8R8X8 (UNORM and SRGB; sRGB values are returned as stored).
// Output: Rgba8, or Rgb8 for uncompressed formats without alpha.
#include <cstring>
#include <string>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "DDS";
// The 4 bytes of magic plus the 124-byte header end at 128; a DX10 header adds 20 more, ending at
// 148.
constexpr std::size_t kHeaderEnd = 128;
constexpr std::size_t kDx10End = 148;

constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDPF_RGB = 0x40;
constexpr std::uint32_t DDPF_LUMINANCE = 0x20000;

std::unexpected<std::string> dds_fail(std::string_view detail) {
    return fail(format_error(kName, detail));
}

enum class Kind { Bc1, Bc2, Bc3, Masked };

// Everything decoding needs from the header; `data` moves to kDx10End when a DX10 header is
// present.
struct Parsed {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Kind kind = Kind::Masked;
    Layout layout = Layout::Rgba8;
    unsigned bits = 0;              // bits per pixel (Masked)
    std::uint32_t mask[4] = {};     // R, G, B, A (Masked; 0 = channel absent)
    std::size_t data = kHeaderEnd;  // offset of the first surface
};

// Packs the four characters low byte first, matching the little-endian u32 the header read gives,
// so fourcc("DXT1") compares directly with the stored code.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Quotes the code when all four bytes are printable ASCII and falls back to the decimal value
// otherwise, so error text never carries control bytes.
std::string fourcc_text(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(v >> (8 * i));
        if (c < 0x20 || c > 0x7e) return std::to_string(v);
        s += c;
    }
    return "'" + s + "'";
}

// A mask must be one run of set bits inside the pixel.
bool mask_ok(std::uint32_t m, unsigned bits) {
    if (m == 0) return true;
    // The bits < 32 test avoids shifting by 32; in a 32-bit pixel every mask fits, otherwise any
    // bit above the pixel's width rejects the mask.
    if (bits < 32 && (m >> bits) != 0) return false;
    const std::uint32_t low = m >> __builtin_ctz(m);
    // Once the run is shifted down, a contiguous run is all ones and adding one clears it: 0xff00
    // gives 0xff, and 0xff & 0x100 = 0, so it is accepted; 0x0f0f gives 0xf0f & 0xf10 = 0xf00, so
    // it is rejected.
    return (low & (low + 1)) == 0;
}

Result<Parsed> parse(Bytes d) {
    if (!dds_signature(d)) return dds_fail("missing the \"DDS \" magic");
    // The header's fields: size, flags, height, width, ... and at 80 the pixel format's flags, four-character
    // code, bit count and the four channel masks.
    Reader r{d, 4};
    std::uint32_t header_size = 0, flags = 0, pf_flags = 0, cc = 0, bits = 0, masks[4] = {};
    Parsed p;
    // The size test comes first and guarantees the fixed header is present; the reader starts
    // after the magic, takes size, flags, height and width, then jumps to the pixel format at 80.
    const bool read = d.size() >= kHeaderEnd && r.u32le(header_size) && r.u32le(flags) && r.u32le(p.height) &&
                      r.u32le(p.width) && r.seek(80) && r.u32le(pf_flags) && r.u32le(cc) && r.u32le(bits) &&
                      r.u32le(masks[0]) && r.u32le(masks[1]) && r.u32le(masks[2]) && r.u32le(masks[3]);
    if (!read) return dds_fail("file ends in the header");
    if (header_size != 124) return dds_fail("header size is not 124");
    if (p.width == 0 || p.height == 0) return dds_fail("the image has no pixels");
    // A four-character code takes precedence over the RGB and luminance flags.
    if (pf_flags & DDPF_FOURCC) {
        if (cc == fourcc("DXT1"))
            p.kind = Kind::Bc1;
        else if (cc == fourcc("DXT3"))
            p.kind = Kind::Bc2;
        else if (cc == fourcc("DXT5"))
            p.kind = Kind::Bc3;
        else if (cc == fourcc("DXT2") || cc == fourcc("DXT4"))
            return dds_fail("premultiplied alpha (" + fourcc_text(cc) + ") is not supported");
        else if (cc == fourcc("DX10")) {
            if (d.size() < kDx10End) return dds_fail("file ends in the DX10 header");
            p.data = kDx10End;
            std::uint32_t dxgi = 0;
            // The size test above guarantees these four bytes, so the read cannot fail.
            Reader{d, kHeaderEnd}.u32le(dxgi);
            // Only these DXGI values are accepted; the uncompressed ones leave kind as Masked and
            // describe the pixel through the same masks a legacy header would.
            switch (dxgi) {
                case 71:
                case 72:
                    p.kind = Kind::Bc1;
                    break;  // BC1_UNORM(_SRGB)
                case 74:
                case 75:
                    p.kind = Kind::Bc2;
                    break;  // BC2_UNORM(_SRGB)
                case 77:
                case 78:
                    p.kind = Kind::Bc3;
                    break;  // BC3_UNORM(_SRGB)
                case 28:
                case 29:  // R8G8B8A8_UNORM(_SRGB)
                    p.bits = 32, p.mask[0] = 0xff, p.mask[1] = 0xff00, p.mask[2] = 0xff0000,
                    p.mask[3] = 0xff000000;
                    break;
                case 87:
                case 91:  // B8G8R8A8_UNORM(_SRGB)
                    p.bits = 32, p.mask[0] = 0xff0000, p.mask[1] = 0xff00, p.mask[2] = 0xff,
                    p.mask[3] = 0xff000000;
                    break;
                case 88:
                case 93:  // B8G8R8X8_UNORM(_SRGB)
                    // With no alpha mask the fourth byte is ignored and the output is Rgb8.
                    p.bits = 32, p.mask[0] = 0xff0000, p.mask[1] = 0xff00, p.mask[2] = 0xff;
                    break;
                default:
                    return dds_fail("unsupported DXGI format " + std::to_string(dxgi));
            }
        } else {
            return dds_fail("unsupported compression " + fourcc_text(cc));
        }
    } else if (pf_flags & (DDPF_RGB | DDPF_LUMINANCE)) {
        // Only whole-byte pixels are accepted, so decode_masked can read each pixel as 1 to 4
        // little-endian bytes.
        p.bits = bits;
        if (p.bits != 8 && p.bits != 16 && p.bits != 24 && p.bits != 32)
            return dds_fail("unsupported bit count " + std::to_string(p.bits));
        // Luminance puts its one mask on all three colour channels, which gives grey RGB.
        if (pf_flags & DDPF_RGB) {
            p.mask[0] = masks[0], p.mask[1] = masks[1], p.mask[2] = masks[2];
        } else {
            p.mask[0] = p.mask[1] = p.mask[2] = masks[0];  // luminance
        }
        if (pf_flags & DDPF_ALPHAPIXELS) p.mask[3] = masks[3];
        // Each mask must be one contiguous run inside the pixel; the alpha mask of a file without
        // DDPF_ALPHAPIXELS stays 0.
        for (std::uint32_t m : p.mask)
            if (!mask_ok(m, p.bits)) return dds_fail("unsupported channel mask");
        if ((p.mask[0] | p.mask[1] | p.mask[2]) == 0) return dds_fail("no colour channel masks");
    } else {
        return dds_fail("unsupported pixel format");
    }
    // Block formats always produce Rgba8; uncompressed ones produce Rgba8 only when they have an
    // alpha mask.
    p.layout = p.kind != Kind::Masked || p.mask[3] != 0 ? Layout::Rgba8 : Layout::Rgb8;
    return p;
}

bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return true;
}

struct Rgba {
    std::uint8_t r, g, b, a;
};

Rgba expand565(std::uint16_t v) {
    // Bit replication widens the 5- and 6-bit fields to 8 bits: red 31 gives 248 | 7 = 255, red 16
    // gives 128 | 4 = 132.
    const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 2 | g >> 4), std::uint8_t(b << 3 | b >> 2), 255};
}

// The colour half of a BC1/BC2/BC3 block. BC1 alone has the three-colour mode with transparent black when
// c0 <= c1; BC2 and BC3 always interpolate four colours.
void colour_block(const std::uint8_t* b, bool bc1, Rgba out[16]) {
    // The endpoints are compared as raw 16-bit values, and their order picks the mode.
    const std::uint16_t c0 = load_u16le(b), c1 = load_u16le(b + 2);
    Rgba pal[4];
    pal[0] = expand565(c0);
    pal[1] = expand565(c1);
    // A weighted average with truncating division: weights 2 and 1 give two thirds of x plus one
    // third of y, and the result is always opaque.
    auto mix = [](Rgba x, Rgba y, unsigned wx, unsigned wy) {
        const unsigned s = wx + wy;
        return Rgba{std::uint8_t((wx * x.r + wy * y.r) / s), std::uint8_t((wx * x.g + wy * y.g) / s),
                    std::uint8_t((wx * x.b + wy * y.b) / s), 255};
    };
    if (c0 > c1 || !bc1) {
        pal[2] = mix(pal[0], pal[1], 2, 1);
        pal[3] = mix(pal[0], pal[1], 1, 2);
    } else {
        pal[2] = mix(pal[0], pal[1], 1, 1);
        pal[3] = {0, 0, 0, 0};
    }
    // Sixteen 2-bit indices, pixel i in bits 2i and 2i+1, with pixels in row order within the 4 ×
    // 4 block.
    const std::uint32_t idx = load_u32le(b + 4);
    for (unsigned i = 0; i < 16; ++i) out[i] = pal[(idx >> (2 * i)) & 3];
}

void bc2_alpha(const std::uint8_t* b, Rgba px[16]) {
    for (unsigned i = 0; i < 16; ++i) {
        // Eight bytes of 4-bit alpha, low nibble first; multiplying by 17 maps 0..15 onto 0..255
        // exactly (15 × 17 = 255).
        const unsigned nib = (b[i / 2] >> (4 * (i & 1))) & 15;
        px[i].a = static_cast<std::uint8_t>(nib * 17);
    }
}

void bc3_alpha(const std::uint8_t* b, Rgba px[16]) {
    const unsigned a0 = b[0], a1 = b[1];
    unsigned pal[8] = {a0, a1};
    // With a0 > a1, six values lie between the endpoints: a0 = 255 and a1 = 0 give pal[2] = 6 ×
    // 255 / 7 = 218. Otherwise four lie between them, and 0 and 255 fill the last two slots.
    if (a0 > a1) {
        for (unsigned i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (unsigned i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
    std::uint64_t bits = 0;
    // Bytes 2 to 7 form a 48-bit little-endian field of sixteen 3-bit indices.
    for (int i = 5; i >= 0; --i) bits = bits << 8 | b[2 + i];
    for (unsigned i = 0; i < 16; ++i) px[i].a = static_cast<std::uint8_t>(pal[(bits >> (3 * i)) & 7]);
}

Result<Image> decode_blocks(Bytes d, const Parsed& p, Image img) {
    // Counts of 4 × 4 blocks, rounded up: a width of 5 needs 2 block columns.
    const std::uint64_t bw = (std::uint64_t{p.width} + 3) / 4, bh = (std::uint64_t{p.height} + 3) / 4;
    // A BC1 block is just its 8-byte colour half; BC2 and BC3 put 8 bytes of alpha first and the
    // colour half at +8.
    const std::size_t block = p.kind == Kind::Bc1 ? 8 : 16;
    // dds_decode has checked that bw × bh blocks fit after p.data before calling here.
    const std::uint8_t* in = d.data() + p.data;
    Rgba px[16];
    for (std::uint64_t by = 0; by < bh; ++by) {
        for (std::uint64_t bx = 0; bx < bw; ++bx, in += block) {
            switch (p.kind) {
                case Kind::Bc1:
                    colour_block(in, true, px);
                    break;
                case Kind::Bc2:
                    colour_block(in + 8, false, px), bc2_alpha(in, px);
                    break;
                default:
                    colour_block(in + 8, false, px), bc3_alpha(in, px);
                    break;
            }
            // Blocks at the right and bottom edges may stick out of the image.
            for (unsigned y = 0; y < 4; ++y) {
                const std::uint64_t iy = by * 4 + y;
                if (iy >= p.height) break;
                std::uint8_t* row = img.row(static_cast<std::uint32_t>(iy));
                for (unsigned x = 0; x < 4; ++x) {
                    const std::uint64_t ix = bx * 4 + x;
                    if (ix >= p.width) break;
                    // Each Rgba is four bytes copied straight into the Rgba8 row.
                    std::memcpy(row + 4 * ix, &px[y * 4 + x], 4);
                }
            }
        }
    }
    return img;
}

// Each mask is reduced to its position and its value range once per file, so the per-pixel work is
// a shift and an and.
struct Channel {
    unsigned shift = 0;
    std::uint32_t max = 0;  // 0: the channel is absent
};

Channel channel_of(std::uint32_t mask) {
    if (mask == 0) return {};
    const unsigned shift = static_cast<unsigned>(__builtin_ctz(mask));
    return {shift, mask >> shift};
}

std::uint8_t to8(std::uint32_t px, Channel c) {
    const std::uint32_t v = (px >> c.shift) & c.max;
    // Scales 0..max to 0..255 with rounding: a 5-bit channel (max 31) holding 16 gives (4080 + 15)
    // / 31 = 132.
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + c.max / 2) / c.max);
}

Result<Image> decode_masked(Bytes d, const Parsed& p, Image img) {
    // This is 1 to 4, guaranteed by parse's bit-count check.
    const unsigned bytes = p.bits / 8;
    const Channel ch[4] = {channel_of(p.mask[0]), channel_of(p.mask[1]), channel_of(p.mask[2]),
                           channel_of(p.mask[3])};
    const unsigned out_ch = p.layout == Layout::Rgba8 ? 4 : 3;
    const std::uint8_t* in = d.data() + p.data;
    std::uint8_t* out = img.data();
    const std::size_t n = std::size_t{p.width} * p.height;
    // Pixels are read back to back across the whole image, with no padding between rows.
    for (std::size_t i = 0; i < n; ++i, in += bytes, out += out_ch) {
        std::uint32_t px = 0;
        for (unsigned k = 0; k < bytes; ++k) px |= std::uint32_t{in[k]} << (8 * k);
        // An absent channel gives 0; with Rgb8 output the loop stops before alpha.
        for (unsigned c = 0; c < out_ch; ++c) out[c] = ch[c].max ? to8(px, ch[c]) : 0;
    }
    return img;
}

}  // namespace

bool dds_signature(Bytes head) {
    return head.size() >= 4 && std::memcmp(head.data(), "DDS ", 4) == 0;
}

// Parses only: the header is not checked against the length of the pixel data.
Result<Header> dds_header(Bytes data) {
    auto p = parse(data);
    if (!p) return std::unexpected(p.error());
    return Header{p->width, p->height, p->layout};
}

Result<Image> dds_decode(Bytes data, const DecodeOptions& options) {
    auto p = parse(data);
    if (!p) return std::unexpected(p.error());
    std::uint64_t out_bytes = 0;
    // The output size is checked against the limit before the input length, so an oversized header
    // fails as a memory limit even when the file is also short.
    if (!image_byte_size(p->width, p->height, p->layout, out_bytes) || out_bytes > options.max_bytes)
        return fail(memory_limit_text());
    std::uint64_t need = 0;
    bool ok = true;
    if (p->kind == Kind::Masked) {
        // Width × bytes per pixel always fits in 64 bits, so only the multiply by height needs
        // checking.
        ok = checked_mul(std::uint64_t{p->width} * (p->bits / 8), p->height, need);
    } else {
        const std::uint64_t blocks =
            ((std::uint64_t{p->width} + 3) / 4) * ((std::uint64_t{p->height} + 3) / 4);
        ok = checked_mul(blocks, p->kind == Kind::Bc1 ? 8 : 16, need);
    }
    // parse made sure the file reaches p->data, so this subtraction cannot wrap.
    if (!ok || need > data.size() - p->data) return dds_fail("file is too short for its dimensions");
    auto img = new_decoded_image(p->width, p->height, p->layout, options);
    if (!img) return std::unexpected(img.error());
    return p->kind == Kind::Masked ? decode_masked(data, *p, std::move(*img))
                                   : decode_blocks(data, *p, std::move(*img));
}

}  // namespace vellumo::codecs
