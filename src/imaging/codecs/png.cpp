// PNG through libspng. Decoding keeps the file's sample depth (16-bit stays 16-bit, in native byte order);
// palettes expand to RGB, and a tRNS chunk turns into an alpha channel.
//
// APNG: libspng does not know the animation chunks (acTL, fcTL, fdAT are ancillary and skipped), so what we
// return is always the IDAT image. When IDAT is the first frame that is exactly the first frame; when the
// IDAT image is not part of the animation (no fcTL before IDAT) it is the default image that viewers without
// APNG support show, which is the file's own stand-in for "the picture" and the best still we can give.
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/png_filter.hpp"
#include "imaging/pixel_ops.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "PNG";

struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Ancillary chunks (text, ICC profiles, Exif) are parsed by libspng even though we use none of them; these
// bounds keep a hostile file from making it hold or inflate more than this.
constexpr std::size_t kChunkLimit = 64u << 20;
constexpr std::size_t kChunkCacheLimit = 64u << 20;
constexpr std::uint32_t kMaxSide = 0x7fffffff;

std::string spng_text(int err) {
    return format_error(kName, spng_strerror(err));
}

enum : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

// What decode asks libspng for, and what it gets.
struct Plan {
    spng_ihdr ihdr{};
    Layout layout = Layout::Rgba8;
    int fmt = SPNG_FMT_PNG;
    int flags = 0;
};

Result<Ctx> open_png(Bytes data) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return fail(memory_limit_text());
    // No bound on a side alone (the pixel count is checked against the memory limit instead), so the
    // format's own maximum; IDAT is streamed and not subject to the chunk limit.
    if (int e = spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide)) return fail(spng_text(e));
    if (int e = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit)) return fail(spng_text(e));
    if (int e = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return fail(spng_text(e));
    return ctx;
}

// Reads the chunks up to the first IDAT and decides the output layout.
Result<Plan> plan(spng_ctx* ctx) {
    Plan p;
    if (int e = spng_get_ihdr(ctx, &p.ihdr)) return fail(spng_text(e));
    spng_trns trns{};
    bool has_trns = false;
    if (int e = spng_get_trns(ctx, &trns); e == 0)
        has_trns = true;
    else if (e != SPNG_ECHUNKAVAIL)
        return fail(spng_text(e));

    const bool deep = p.ihdr.bit_depth == 16;
    switch (p.ihdr.color_type) {
        case kGrey:
            if (has_trns) {
                p.layout = deep ? Layout::La16 : Layout::La8;
                p.fmt = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
                p.flags = SPNG_DECODE_TRNS;
            } else {
                // 1/2/4-bit grey is scaled to the full 8-bit range by G8.
                p.layout = deep ? Layout::L16 : Layout::L8;
                p.fmt = deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
            }
            break;
        case kRgb:
            if (has_trns) {
                p.layout = deep ? Layout::Rgba16 : Layout::Rgba8;
                p.fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
                p.flags = SPNG_DECODE_TRNS;
            } else {
                p.layout = deep ? Layout::Rgb16 : Layout::Rgb8;
                p.fmt = SPNG_FMT_PNG;
            }
            break;
        case kPalette:
            p.layout = has_trns ? Layout::Rgba8 : Layout::Rgb8;
            p.fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            p.flags = has_trns ? SPNG_DECODE_TRNS : 0;
            break;
        case kGreyAlpha:
            p.layout = deep ? Layout::La16 : Layout::La8;
            p.fmt = SPNG_FMT_PNG;
            break;
        case kRgba:
            p.layout = deep ? Layout::Rgba16 : Layout::Rgba8;
            p.fmt = SPNG_FMT_PNG;
            break;
        default:
            return fail(spng_text(SPNG_ECOLOR_TYPE));  // libspng rejects these in the IHDR already
    }
    return p;
}

// The whole image in the planned layout.
Result<Image> decode_whole(spng_ctx* ctx, const Plan& p, const DecodeOptions& options) {
    auto img = new_decoded_image(p.ihdr.width, p.ihdr.height, p.layout, options);
    if (!img) return img;
    // The layout table above and libspng must agree on the buffer size; a mismatch would be a bug here, and
    // refusing is better than letting the library write past the end.
    std::size_t len = 0;
    if (int e = spng_decoded_image_size(ctx, p.fmt, &len)) return fail(spng_text(e));
    if (len != img->byte_size()) return fail(format_error(kName, "unexpected decoded size"));
    if (int e = spng_decode_image(ctx, img->data(), len, p.fmt, p.flags)) return fail(spng_text(e));
    return img;
}

}  // namespace

bool png_signature(Bytes head) {
    static constexpr std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    return head.size() >= sizeof kSig && std::equal(std::begin(kSig), std::end(kSig), head.begin());
}

Result<Header> png_header(Bytes data) {
    auto ctx = open_png(data);
    if (!ctx) return std::unexpected(ctx.error());
    auto p = plan(ctx->get());
    if (!p) return std::unexpected(p.error());
    return Header{p->ihdr.width, p->ihdr.height, p->layout};
}

Result<Image> png_decode(Bytes data, const DecodeOptions& options) {
    auto ctx = open_png(data);
    if (!ctx) return std::unexpected(ctx.error());
    auto p = plan(ctx->get());
    if (!p) return std::unexpected(p.error());
    return decode_whole(ctx->get(), *p, options);
}

// The window alone. A PNG is one deflate stream of whole rows, so the rows above the window are inflated and
// unfiltered (each row's filter may refer to the one above), but nothing after the window's last row is read:
// a crop of the top half does half the work. An interlaced file spreads every row over seven passes, the
// last of which covers the bottom rows too, so it is decoded whole and cut.
Result<Image> png_decode_region(Bytes data, const Window& win, const DecodeOptions& options) {
    auto ctx = open_png(data);
    if (!ctx) return std::unexpected(ctx.error());
    auto p = plan(ctx->get());
    if (!p) return std::unexpected(p.error());
    const spng_ihdr& ih = p->ihdr;
    if (win.w == 0 || win.h == 0 || win.x > ih.width || win.w > ih.width - win.x || win.y > ih.height ||
        win.h > ih.height - win.y)
        return fail(format_error(kName, "window outside the image"));
    if (ih.interlace_method != SPNG_INTERLACE_NONE) {
        auto whole = decode_whole(ctx->get(), *p, options);
        if (!whole) return whole;
        return crop_window(*whole, win.x, win.y, win.w, win.h);
    }
    // Checked like the whole image: which files open must not depend on the window, and the scratch row
    // below is as wide as the image.
    std::uint64_t whole_bytes = 0;
    if (!image_byte_size(ih.width, ih.height, p->layout, whole_bytes) || whole_bytes > options.max_bytes)
        return fail(memory_limit_text());
    auto img = new_decoded_image(win.w, win.h, p->layout, options);
    if (!img) return img;

    std::size_t len = 0;
    if (int e = spng_decoded_image_size(ctx->get(), p->fmt, &len)) return fail(spng_text(e));
    const std::size_t row_len = len / ih.height, px = img->pixel_bytes();
    if (row_len != std::size_t{ih.width} * px) return fail(format_error(kName, "unexpected decoded size"));
    if (int e = spng_decode_image(ctx->get(), nullptr, 0, p->fmt, p->flags | SPNG_DECODE_PROGRESSIVE))
        return fail(spng_text(e));
    // A full-width window is decoded in place; otherwise every row goes through one scratch row.
    const bool in_place = win.w == ih.width;
    std::vector<std::uint8_t> scratch(row_len);
    for (std::uint32_t y = 0; y < win.y + win.h; ++y) {
        const bool inside = y >= win.y;
        std::uint8_t* to = inside && in_place ? img->row(y - win.y) : scratch.data();
        // libspng says SPNG_EOI for the image's last row, which it has decoded all the same.
        if (int e = spng_decode_row(ctx->get(), to, row_len); e != 0 && e != SPNG_EOI)
            return fail(spng_text(e));
        if (inside && !in_place)
            std::memcpy(img->row(y - win.y), scratch.data() + std::size_t{win.x} * px,
                        std::size_t{win.w} * px);
    }
    return img;
}

namespace {

// Files are kept, so they get the smaller form; pictures for the screen are made on every request and thrown
// away, so they get the quicker one.
enum class PngUse : std::uint8_t { File, Screen };

// Row filters and zlib settings per use. Measured with libspng 0.7 on a 3 MP grainy photo, a 2 MP smooth one
// and a 2 MP window screenshot (processor time, 8-bit RGB):
//   all five filters, level 2, default strategy:  351 / 240 / 118 ms, 5008 / 5586 / 440 KB (the former form)
//   all five filters, level 2, run-length only:   258 / 155 / 117 ms, 4266 / 5584 / 391 KB
//   Up filter only,   level 2, run-length only:    97 /  67 /  31 ms, 4721 / 5577 / 463 KB
// Pixel data after a row filter is mostly small residues with few long repeats, so deflate's string search
// costs time and finds little; run-length matching alone (Z_RLE) was both quicker and smaller on all three.
// Choosing a filter per row buys a further 2-16 % of size, worth it for a file, not for a preview. libspng's
// own choice was most of the remaining time; encode_rows makes the same choice for about a tenth of it.
void set_compression(spng_ctx* ctx, PngUse use) {
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 2);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    spng_set_option(ctx, SPNG_FILTER_CHOICE,
                    use == PngUse::File ? SPNG_FILTER_CHOICE_ALL : SPNG_FILTER_CHOICE_UP);
}

void to_big_endian16(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) out[i] = in[i + 1], out[i + 1] = in[i];
}

// Writes the pixels a row at a time, each with the filter best_png_filter picks as libspng's only choice.
// libspng's SPNG_FILTER_CHOICE_ALL filters every row five times in plain C with a branch per byte; our
// scoring is one vectorised pass, and libspng then filters once. The file is byte for byte the same (the
// tests compare them); on the benchmark's 40 three-megapixel RGBA photos the encode took 7.8 s of CPU instead
// of 15.2 s.
int encode_rows(spng_ctx* ctx, const Image& img) {
    if (int e =
            spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        return e;
    const std::size_t n = img.row_bytes();
    const auto bpp = static_cast<unsigned>(img.pixel_bytes());
    // libspng filters 16-bit rows after turning them big-endian, so they are scored in that order too.
    const bool wide = bytes_per_sample(img.layout()) == 2;
    std::vector<std::uint8_t> zeros(n, 0), cur(wide ? n : 0), prev(wide ? n : 0, 0);
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        const std::uint8_t* row = img.row(y);
        const std::uint8_t* above = y ? img.row(y - 1) : zeros.data();
        if (wide) {
            to_big_endian16(row, cur.data(), n);
            row = cur.data(), above = prev.data();
        }
        const auto f = static_cast<unsigned>(best_png_filter(row, above, n, bpp));
        spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE << f);
        if (wide) cur.swap(prev);
        const int e = spng_encode_row(ctx, img.row(y), n);
        if (e == SPNG_EOI) break;
        if (e) return e;
    }
    return 0;
}

Result<Buffer> encode_png(const Image& img, const MetadataOut* meta, PngUse use) {
    spng_ihdr ihdr{};
    ihdr.width = img.width();
    ihdr.height = img.height();
    switch (img.layout()) {
        case Layout::L8:
            ihdr.bit_depth = 8, ihdr.color_type = kGrey;
            break;
        case Layout::La8:
            ihdr.bit_depth = 8, ihdr.color_type = kGreyAlpha;
            break;
        case Layout::Rgb8:
            ihdr.bit_depth = 8, ihdr.color_type = kRgb;
            break;
        case Layout::Rgba8:
            ihdr.bit_depth = 8, ihdr.color_type = kRgba;
            break;
        case Layout::L16:
            ihdr.bit_depth = 16, ihdr.color_type = kGrey;
            break;
        case Layout::La16:
            ihdr.bit_depth = 16, ihdr.color_type = kGreyAlpha;
            break;
        case Layout::Rgb16:
            ihdr.bit_depth = 16, ihdr.color_type = kRgb;
            break;
        case Layout::Rgba16:
            ihdr.bit_depth = 16, ihdr.color_type = kRgba;
            break;
        default:
            return fail(unsupported_layout(kName, img.layout()));
    }
    const auto spng_encode_error = [](int e) { return encode_error(kName, spng_strerror(e)); };

    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return fail(memory_limit_text());
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // zlib level 6 took 2.6 times as long as level 2 for 12 % fewer bytes on a 3 MP photo, and levels 1-3
    // lie within 1 % of each other in size.
    set_compression(ctx.get(), use);
    if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return fail(spng_encode_error(e));
    if (meta && !meta->icc.empty()) {
        // libspng copies neither: the spans outlive the encode. The name is free text; this one is common.
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = meta->icc.size();
        iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(meta->icc.data()));
        if (int e = spng_set_iccp(ctx.get(), &iccp)) return fail(spng_encode_error(e));
    }
    if (meta && !meta->exif.empty()) {
        spng_exif exif{meta->exif.size(),
                       reinterpret_cast<char*>(const_cast<std::uint8_t*>(meta->exif.data()))};
        if (int e = spng_set_exif(ctx.get(), &exif)) return fail(spng_encode_error(e));
    }
    // SPNG_FMT_PNG takes 16-bit samples in host order and writes them big-endian.
    const int e = use == PngUse::File ? encode_rows(ctx.get(), img)
                                      : spng_encode_image(ctx.get(), img.data(), img.byte_size(),
                                                          SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (e) return fail(spng_encode_error(e));

    std::size_t len = 0;
    int err = 0;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> out(
        static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &len, &err)), &std::free);
    if (!out) return fail(spng_encode_error(err ? err : SPNG_EMEM));
    return Buffer(out.get(), out.get() + len);
}

}  // namespace

Result<Buffer> png_encode(const Image& img) {
    return encode_png(img, nullptr, PngUse::File);
}

Result<Buffer> png_encode_with(const Image& img, const MetadataOut* meta) {
    return encode_png(img, meta, PngUse::File);
}

Result<Buffer> png_encode_for_screen(const Image& img) {
    return encode_png(img, nullptr, PngUse::Screen);
}

Result<FileMetadata> png_metadata(Bytes data) {
    auto ctx = open_png(data);
    if (!ctx) return std::unexpected(ctx.error());
    // Reads the chunks up to the first IDAT; an eXIf written after the pixels is not looked for, since
    // reaching it means decoding them.
    if (int e = spng_decode_chunks(ctx->get())) return fail(spng_text(e));
    FileMetadata out;
    spng_iccp iccp{};
    if (spng_get_iccp(ctx->get(), &iccp) == 0 && iccp.profile)
        out.icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
    spng_exif exif{};
    if (spng_get_exif(ctx->get(), &exif) == 0 && exif.data)
        out.exif.assign(exif.data, exif.data + exif.length);
    return out;
}

}  // namespace vellumo::codecs
