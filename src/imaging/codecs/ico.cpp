// ICO: a directory of entries, each a PNG or a DIB without file header (colour bitmap, then a 1-bit AND
// mask). The largest entry is decoded; the encoder writes one PNG entry.
#include <algorithm>
#include <optional>
#include <string>

#include "imaging/codecs/bmp_dib.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::size_t kDirHeader = 6, kDirEntry = 16;
constexpr unsigned kMaxSignatureEntries = 1024;

std::string error(std::string_view detail) {
    return format_error("ICO", detail);
}

bool is_png(Bytes d) {
    static constexpr std::uint8_t sig[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    return d.size() >= 8 && std::equal(sig, sig + 8, d.begin());
}

// The entry with the most pixels, then the deepest colour; the first of equals. Entries whose data lies
// outside the file are passed over. Header and decoder both choose through here, so they agree.
Result<Bytes> choose_entry(Bytes data) {
    Reader r{data};
    std::uint16_t reserved = 0, type = 0, count = 0;
    if (!r.u16le(reserved) || !r.u16le(type) || !r.u16le(count))
        return fail(error("file too short for the header"));
    if (reserved != 0 || type != 1) return fail(error("not an icon file"));
    if (count == 0) return fail(error("no images in the icon"));
    if (data.size() < kDirHeader + std::size_t{count} * kDirEntry)
        return fail(error("icon directory truncated"));

    std::optional<Bytes> best;
    std::uint64_t best_area = 0;
    unsigned best_depth = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* e = data.data() + kDirHeader + i * kDirEntry;
        const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        unsigned depth = load_u16le(e + 6);
        const std::uint32_t size = load_u32le(e + 8);
        const std::uint32_t off = load_u32le(e + 12);
        if (size == 0 || off > data.size() || size > data.size() - off) continue;
        const Bytes entry = data.subspan(off, size);
        if (depth == 0) {  // often left 0: look at the data itself
            if (is_png(entry))
                depth = 32;
            else if (entry.size() >= 16)
                depth = load_u16le(entry.data() + 14);
        }
        if (!best || w * h > best_area || (w * h == best_area && depth > best_depth)) {
            best = entry;
            best_area = w * h;
            best_depth = depth;
        }
    }
    if (!best) return fail(error("no icon entry lies within the file"));
    return *best;
}

struct DibEntry {
    dib::Info info;
    Bytes palette;
    Bytes pixels;  // colour bitmap and AND mask
};

Result<DibEntry> parse_dib(Bytes entry) {
    auto info = dib::parse(entry, dib::Container::Ico, "ICO");
    if (!info) return std::unexpected(info.error());
    DibEntry d{*info, {}, {}};
    const std::uint64_t pal_bytes = std::uint64_t{info->palette_count} * info->palette_entry;
    if (info->palette_offset > entry.size() || pal_bytes > entry.size() - info->palette_offset)
        return fail(error("colour palette truncated"));
    d.palette = entry.subspan(info->palette_offset, pal_bytes);
    d.pixels = entry.subspan(info->palette_offset + pal_bytes);
    return d;
}

Result<Image> decode_dib(Bytes entry, const DecodeOptions& options) {
    auto d = parse_dib(entry);
    if (!d) return std::unexpected(d.error());
    const dib::Info& info = d->info;
    const std::uint32_t w = info.width, h = info.height;
    const std::uint64_t xor_bytes = dib::row_stride(w, info.bpp) * h;
    const std::uint64_t mask_stride = dib::row_stride(w, 1);
    const Bytes rest = d->pixels;
    const bool has_mask = xor_bytes <= rest.size() && mask_stride * h <= rest.size() - xor_bytes;
    // Below 32 bits the mask is the only transparency there is; a 32-bit entry may do without it.
    if (!has_mask && info.bpp != 32)
        return fail(error(xor_bytes > rest.size() ? "pixel data truncated" : "AND mask truncated"));

    auto img = dib::decode(info, d->palette, d->pixels, options, "ICO");
    if (!img) return img;
    // 32-bit entries carry alpha; old ones leave it all zero and rely on the mask like the lower depths do.
    if (info.bpp == 32) {
        const std::uint8_t* px = img->data();
        const std::size_t n = std::size_t{w} * h;
        bool any = false;
        for (std::size_t i = 0; i < n && !any; ++i) any = px[i * 4 + 3] != 0;
        if (any || !has_mask) return img;
    }
    const std::uint8_t* mask = rest.data() + xor_bytes;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* m = mask + mask_stride * y;
        std::uint8_t* out = img->row(h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) out[x * 4 + 3] = (m[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return img;
}

}  // namespace

bool ico_signature(Bytes head) {
    if (head.size() < kDirHeader || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0)
        return false;
    const unsigned count = load_u16le(head.data() + 4);
    return count >= 1 && count <= kMaxSignatureEntries;
}

Result<Header> ico_header(Bytes data) {
    auto entry = choose_entry(data);
    if (!entry) return std::unexpected(entry.error());
    if (is_png(*entry)) {
        auto h = png_header(*entry);
        if (!h) return std::unexpected(h.error());
        return Header{h->width, h->height, Layout::Rgba8};
    }
    auto d = parse_dib(*entry);
    if (!d) return std::unexpected(d.error());
    return Header{d->info.width, d->info.height, Layout::Rgba8};
}

Result<Image> ico_decode(Bytes data, const DecodeOptions& options) {
    auto entry = choose_entry(data);
    if (!entry) return std::unexpected(entry.error());
    if (is_png(*entry)) {
        // The entry may decode to a smaller layout; the Rgba8 result must fit the bound too.
        auto h = png_header(*entry);
        if (!h) return std::unexpected(h.error());
        std::uint64_t bytes = 0;
        if (!image_byte_size(h->width, h->height, Layout::Rgba8, bytes) || bytes > options.max_bytes)
            return fail(memory_limit_text());
        auto img = png_decode(*entry, options);
        if (!img) return img;
        if (img->width() != h->width || img->height() != h->height)
            return fail(error("PNG entry disagrees with its header"));
        return convert(std::move(*img), Layout::Rgba8);
    }
    return decode_dib(*entry, options);
}

Result<Buffer> ico_encode(const Image& src) {
    if (src.empty()) return fail("Cannot write an empty image as ICO");
    if (src.width() > 256 || src.height() > 256)
        return fail("ICO images can be at most 256 × 256 pixels; this one is " + std::to_string(src.width()) +
                    " × " + std::to_string(src.height()));
    auto rgba = InLayout::of(src, Layout::Rgba8);
    if (!rgba) return std::unexpected(rgba.error());
    auto png = png_encode(**rgba);
    if (!png) return std::unexpected(png.error());

    Buffer b;
    b.reserve(kDirHeader + kDirEntry + png->size());
    put_u16le(b, 0);
    put_u16le(b, 1);                                           // icon
    put_u16le(b, 1);                                           // one entry
    put_u8(b, static_cast<std::uint8_t>(src.width() & 0xff));  // 256 is written as 0
    put_u8(b, static_cast<std::uint8_t>(src.height() & 0xff));
    put_u8(b, 0);  // no palette
    put_u8(b, 0);
    put_u16le(b, 1);   // planes
    put_u16le(b, 32);  // bits per pixel
    put_u32le(b, static_cast<std::uint32_t>(png->size()));
    put_u32le(b, kDirHeader + kDirEntry);
    b.insert(b.end(), png->begin(), png->end());
    return b;
}

}  // namespace vellumo::codecs
