// HEIC and other HEIF files through libheif (HEVC decoded by libde265, encoded by x265). Reading gives the
// primary image as 8-bit RGB(A), or 16-bit RGB(A) when its samples have more bits (10 and 12 are stretched to
// the full 16-bit range), with the file's rotation, mirror and clean aperture applied: they are part of the
// picture, as every viewer shows it. Files whose brands announce AV1 are avif.cpp's.
#include <libheif/heif.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/heif_boxes.hpp"
#include "imaging/convert.hpp"
#include "imaging/io.hpp"
#include "imaging/metadata.hpp"
#include "imaging/pixel_ops.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "HEIF";

// The generic writer's quality on libheif's scale (0..100, x265's constant rate factor underneath): the
// crop or watermark of a phone photo keeps the look of the original at about its file size.
constexpr int kGenericQuality = 80;
// x265's speed preset. On a 12 MP photo at quality 80 (heif-enc 1.15, 2026-12-17) "medium", libheif's
// choice, took 15 s of CPU, "fast" 14 s and "ultrafast" 4.5 s, for a file no larger (3 % smaller): a few
// seconds on two cores.
constexpr const char* kPreset = "ultrafast";

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct DecodingOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct EncodingOptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
struct EncoderFree {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using HeifImagePtr = std::unique_ptr<heif_image, HeifImageFree>;

// libheif registers its codecs once per process.
void init_library() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

std::string heif_text(const heif_error& e) {
    return e.message && *e.message ? e.message : "unknown error";
}

// A file read through positioned reads: libheif asks for the boxes it parses and skips the coded data.
struct FileReader {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t pos = 0;

    static std::int64_t position(void* self) { return static_cast<FileReader*>(self)->pos; }
    static int read(void* data, size_t n, void* self) {
        auto* r = static_cast<FileReader*>(self);
        const auto got =
            read_at_offset(r->fd, static_cast<std::uint64_t>(r->pos), static_cast<std::uint8_t*>(data), n);
        if (!got || *got != n) return 1;
        r->pos += static_cast<std::int64_t>(n);
        return 0;
    }
    static int seek(std::int64_t to, void* self) {
        auto* r = static_cast<FileReader*>(self);
        if (to < 0 || to > r->size) return 1;
        r->pos = to;
        return 0;
    }
    static heif_reader_grow_status wait_for_file_size(std::int64_t target, void* self) {
        return target <= static_cast<FileReader*>(self)->size ? heif_reader_grow_status_size_reached
                                                              : heif_reader_grow_status_size_beyond_eof;
    }
};
constexpr heif_reader kFileReader = {1, FileReader::position, FileReader::read, FileReader::seek,
                                     FileReader::wait_for_file_size};

// A parsed file and its primary image. Parsing reads the boxes only; no pixel is decoded. The bytes (or the
// file reader) must outlive the context: every caller keeps both in one scope.
struct Parsed {
    ContextPtr ctx;
    HandlePtr primary;
    std::unique_ptr<FileReader> reader;  // for a file read through positioned reads
};

Result<Parsed> primary_of(ContextPtr ctx, heif_error read, std::unique_ptr<FileReader> reader = nullptr) {
    if (read.code != heif_error_Ok) return fail(format_error(kName, heif_text(read)));
    heif_image_handle* h = nullptr;
    const heif_error e = heif_context_get_primary_image_handle(ctx.get(), &h);
    if (e.code != heif_error_Ok || !h) return fail(format_error(kName, heif_text(e)));
    return Parsed{std::move(ctx), HandlePtr(h), std::move(reader)};
}

ContextPtr new_context() {
    init_library();
    ContextPtr ctx(heif_context_alloc());
    if (ctx) heif_context_set_max_decoding_threads(ctx.get(), static_cast<int>(library_threads()));
    return ctx;
}

// libheif makes a grid's or an overlay's canvas at the size its own item data gives, which nothing holds to
// the sizes the file declares, so a file of a few hundred bytes can make it allocate and clear gigabytes. Its
// side limit (a canvas side at or above it is refused) holds every canvas to the longest side the file
// declares, which check_items holds to the memory bound, with room for a coding's rounding to whole blocks.
// The limit is never raised above libheif's own default side (32768): the limit holds each side, not the
// area, so a file declaring a long thin picture would otherwise let a tile of that side squared through.
int side_limit(std::uint32_t declared) {
    constexpr std::uint32_t kBlockRoom = 64;
    constexpr std::uint64_t kLibheifDefaultSide = 32768;
    return static_cast<int>(
        std::min<std::uint64_t>(std::uint64_t{declared} + kBlockRoom, kLibheifDefaultSide));
}

Result<Parsed> parse(Bytes data) {
    ContextPtr ctx = new_context();
    if (!ctx) return fail(format_error(kName, "out of memory"));
    if (auto claims = heif_item_claims(data))
        heif_context_set_maximum_image_size_limit(ctx.get(), side_limit(claims->side));
    const heif_error e =
        heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
    return primary_of(std::move(ctx), e);
}

Result<Parsed> parse_file(int fd, std::uint64_t size) {
    ContextPtr ctx = new_context();
    if (!ctx) return fail(format_error(kName, "out of memory"));
    auto reader = std::make_unique<FileReader>(FileReader{fd, static_cast<std::int64_t>(size)});
    const heif_error e = heif_context_read_from_reader(ctx.get(), &kFileReader, reader.get(), nullptr);
    return primary_of(std::move(ctx), e, std::move(reader));
}

// Size after the transforms, and the layout decode() gives: 16-bit when the samples have more than 8 bits.
Result<Header> header_of(const heif_image_handle* h) {
    const int w = heif_image_handle_get_width(h), hgt = heif_image_handle_get_height(h);
    if (w <= 0 || hgt <= 0) return fail(format_error(kName, "invalid image size"));
    const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(h) > 8;
    const Layout layout =
        deep ? (alpha ? Layout::Rgba16 : Layout::Rgb16) : (alpha ? Layout::Rgba8 : Layout::Rgb8);
    return Header{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hgt), layout};
}

heif_chroma chroma_for(Layout layout) {
    constexpr bool little = std::endian::native == std::endian::little;
    switch (layout) {
        case Layout::Rgb8:
            return heif_chroma_interleaved_RGB;
        case Layout::Rgba8:
            return heif_chroma_interleaved_RGBA;
        case Layout::Rgb16:
            return little ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RRGGBB_BE;
        default:
            return little ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBBAA_BE;
    }
}

// Every item of the file (tiles of a grid, alpha planes, thumbnails) is decoded at the size it claims, so
// the largest claim is held to the same bound as the picture itself.
Status check_items(Bytes data, const Header& header, const DecodeOptions& options) {
    std::uint64_t picture = 0, largest = 0;
    if (!image_byte_size(header.width, header.height, header.layout, picture))
        return fail(memory_limit_text());
    if (auto claims = heif_item_claims(data))
        if (!image_byte_size(claims->pixels, 1, header.layout, largest)) return fail(memory_limit_text());
    // libheif hands its decoded picture over in a buffer of its own, copied into ours: both exist at once.
    if (picture > options.max_bytes / 2 || largest > options.max_bytes) return fail(memory_limit_text());
    return {};
}

// libheif's interleaved samples into `out`: 8-bit rows copied, deeper samples stretched from their range
// (0..2^bits - 1) to 0..65535, rounded.
void copy_samples(const std::uint8_t* src, int stride, int bits, Image& out) {
    if (bytes_per_sample(out.layout()) == 1) {
        for (std::uint32_t y = 0; y < out.height(); ++y)
            std::memcpy(out.row(y), src + std::size_t(stride) * y, out.row_bytes());
        return;
    }
    const std::uint32_t max = (1u << std::clamp(bits, 1, 16)) - 1;
    const std::size_t n = std::size_t{out.width()} * out.channels();
    for (std::uint32_t y = 0; y < out.height(); ++y) {
        const auto* in = reinterpret_cast<const std::uint16_t*>(src + std::size_t(stride) * y);
        auto* dst = reinterpret_cast<std::uint16_t*>(out.row(y));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = std::min<std::uint32_t>(in[i], max);
            dst[i] = static_cast<std::uint16_t>((v * 65535u + max / 2) / max);
        }
    }
}

Result<Image> decode_handle(Bytes data, const heif_image_handle* h, const DecodeOptions& options) {
    auto header = header_of(h);
    if (!header) return std::unexpected(header.error());
    if (auto ok = check_items(data, *header, options); !ok) return std::unexpected(ok.error());
    std::unique_ptr<heif_decoding_options, DecodingOptionsFree> opts(heif_decoding_options_alloc());
    if (!opts) return fail(format_error(kName, "out of memory"));
    opts->ignore_transformations = 0;
    opts->convert_hdr_to_8bit = 0;
    heif_image* raw = nullptr;
    const heif_error e =
        heif_decode_image(h, &raw, heif_colorspace_RGB, chroma_for(header->layout), opts.get());
    HeifImagePtr decoded(raw);
    if (e.code != heif_error_Ok || !decoded) return fail(format_error(kName, heif_text(e)));
    if (heif_image_get_width(raw, heif_channel_interleaved) != static_cast<int>(header->width) ||
        heif_image_get_height(raw, heif_channel_interleaved) != static_cast<int>(header->height))
        return fail(format_error(kName, "the decoded image does not have the size the file declares"));
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    if (!plane || stride < 0 ||
        static_cast<std::size_t>(stride) < std::size_t{header->width} * bytes_per_pixel(header->layout))
        return fail(format_error(kName, "the decoder gave no usable pixels"));
    auto img = new_decoded_image(header->width, header->height, header->layout, options);
    if (!img) return img;
    copy_samples(plane, stride, heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved), *img);
    if (heif_image_is_premultiplied_alpha(raw)) divide_alpha(*img);
    return img;
}

// Whether a tw × th thumbnail shows a w × h picture: one of its sides is within a pixel of the other's scale.
bool same_shape(std::uint64_t tw, std::uint64_t th, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t a = tw * h, b = th * w;
    return (a > b ? a - b : b - a) <= std::max(w, h);
}

}  // namespace

bool heif_signature(Bytes head) {
    return heif_coding(head) == HeifCoding::Hevc;
}

Result<Header> heif_header(Bytes data) {
    auto parsed = parse(data);
    if (!parsed) return std::unexpected(parsed.error());
    return header_of(parsed->primary.get());
}

Result<Image> heif_decode(Bytes data, const DecodeOptions& options) {
    auto parsed = parse(data);
    if (!parsed) return std::unexpected(parsed.error());
    return decode_handle(data, parsed->primary.get(), options);
}

std::optional<Image> heif_thumbnail(Bytes data, std::uint32_t min_w, std::uint32_t min_h,
                                    const DecodeOptions& options) {
    auto parsed = parse(data);
    if (!parsed) return std::nullopt;
    const heif_image_handle* primary = parsed->primary.get();
    auto header = header_of(primary);
    if (!header) return std::nullopt;
    const int n = heif_image_handle_get_number_of_thumbnails(primary);
    if (n <= 0) return std::nullopt;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), n);
    // The smallest one that is large enough.
    HandlePtr best;
    std::uint64_t best_area = 0;
    for (heif_item_id id : ids) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &t).code != heif_error_Ok || !t) continue;
        HandlePtr thumb(t);
        const int tw = heif_image_handle_get_width(t), th = heif_image_handle_get_height(t);
        if (tw <= 0 || th <= 0 || std::uint32_t(tw) < min_w || std::uint32_t(th) < min_h ||
            !same_shape(tw, th, header->width, header->height))
            continue;
        const std::uint64_t area = std::uint64_t(tw) * std::uint64_t(th);
        if (!best || area < best_area) best = std::move(thumb), best_area = area;
    }
    if (!best) return std::nullopt;
    auto img = decode_handle(data, best.get(), options);
    if (!img) return std::nullopt;
    return std::move(*img);
}

namespace {

// The profile and EXIF block of the primary image; `turned` says whether the file turns its picture itself.
Result<FileMetadata> metadata_of(const heif_image_handle* h, std::optional<bool> turned) {
    FileMetadata out;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        out.icc.resize(heif_image_handle_get_raw_color_profile_size(h));
        if (out.icc.empty() ||
            heif_image_handle_get_raw_color_profile(h, out.icc.data()).code != heif_error_Ok)
            out.icc.clear();
    }
    heif_item_id exif_id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &exif_id, 1) == 1) {
        Buffer payload(heif_image_handle_get_metadata_size(h, exif_id));
        const heif_error e = payload.empty() ? heif_error{heif_error_Ok, heif_suberror_Unspecified, ""}
                                             : heif_image_handle_get_metadata(h, exif_id, payload.data());
        if (e.code != heif_error_Ok) return fail(format_error(kName, heif_text(e)));
        out.exif = exif_without_mark(exif_box_block(payload));
    }
    // The decoder applies the file's rotation and mirror; an EXIF orientation next to them is a stale copy
    // (phones write both), so only a file without them leaves its EXIF orientation to count. A file whose
    // boxes we cannot follow counts as turned: better not turned at all than turned twice.
    out.orientation = turned == std::optional<bool>(false) ? 0 : 1;
    return out;
}

}  // namespace

Result<FileMetadata> heif_metadata(Bytes data) {
    auto parsed = parse(data);
    if (!parsed) return std::unexpected(parsed.error());
    return metadata_of(parsed->primary.get(), heif_primary_turned(data));
}

Result<Header> heif_header_file(int fd, std::uint64_t size) {
    auto parsed = parse_file(fd, size);
    if (!parsed) return std::unexpected(parsed.error());
    return header_of(parsed->primary.get());
}

Result<FileMetadata> heif_metadata_file(int fd, std::uint64_t size) {
    auto parsed = parse_file(fd, size);
    if (!parsed) return std::unexpected(parsed.error());
    const auto meta = heif_meta_box(fd, size);
    return metadata_of(parsed->primary.get(), meta ? heif_primary_turned(*meta) : std::nullopt);
}

namespace {

heif_error write_to_buffer(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Buffer*>(userdata);
    try {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), p, p + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Our samples in a libheif image: 8-bit as they are; deeper ones as 10-bit (HEVC Main 10), rounded.
Result<HeifImagePtr> heif_image_of(const Image& img) {
    const bool deep = sample_type(img.layout()) != SampleType::U8;
    const bool alpha = has_alpha(img.layout());
    const Layout layout =
        deep ? (alpha ? Layout::Rgba16 : Layout::Rgb16) : (alpha ? Layout::Rgba8 : Layout::Rgb8);
    auto src = InLayout::of(img, layout);
    if (!src) return std::unexpected(src.error());
    heif_image* raw = nullptr;
    const int w = static_cast<int>(img.width()), h = static_cast<int>(img.height());
    heif_error e = heif_image_create(w, h, heif_colorspace_RGB, chroma_for(layout), &raw);
    HeifImagePtr out(raw);
    if (e.code != heif_error_Ok || !out) return fail(encode_error(kName, heif_text(e)));
    e = heif_image_add_plane(raw, heif_channel_interleaved, w, h, deep ? 10 : 8);
    if (e.code != heif_error_Ok) return fail(encode_error(kName, heif_text(e)));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    if (!plane) return fail(encode_error(kName, "out of memory"));
    const Image& s = **src;
    for (std::uint32_t y = 0; y < s.height(); ++y) {
        std::uint8_t* dst = plane + std::size_t(stride) * y;
        if (!deep) {
            std::memcpy(dst, s.row(y), s.row_bytes());
            continue;
        }
        const auto* in = reinterpret_cast<const std::uint16_t*>(s.row(y));
        auto* out16 = reinterpret_cast<std::uint16_t*>(dst);
        for (std::size_t i = 0; i < std::size_t{s.width()} * s.channels(); ++i)
            out16[i] = static_cast<std::uint16_t>((in[i] * 1023u + 32767u) / 65535u);
    }
    return out;
}

// x265 may start this many threads for one picture.
void set_threads(heif_encoder* enc) {
    const std::string pools = std::to_string(library_threads());
    heif_encoder_set_parameter_string(enc, "x265:pools", pools.c_str());
}

}  // namespace

Result<Buffer> heif_encode_quality(const Image& img, int quality, const MetadataOut* meta) {
    if (img.empty()) return fail(encode_error(kName, "empty image"));
    init_library();
    auto picture = heif_image_of(img);
    if (!picture) return std::unexpected(picture.error());
    if (meta && !meta->icc.empty())
        heif_image_set_raw_color_profile(picture->get(), "prof", meta->icc.data(), meta->icc.size());
    ContextPtr ctx(heif_context_alloc());
    if (!ctx) return fail(encode_error(kName, "out of memory"));
    heif_encoder* raw_enc = nullptr;
    heif_error e = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_enc);
    std::unique_ptr<heif_encoder, EncoderFree> enc(raw_enc);
    if (e.code != heif_error_Ok || !enc) return fail(encode_error(kName, "no HEVC encoder: " + heif_text(e)));
    heif_encoder_set_lossy_quality(raw_enc, std::clamp(quality, 0, 100));
    heif_encoder_set_parameter_string(raw_enc, "preset", kPreset);
    set_threads(raw_enc);
    std::unique_ptr<heif_encoding_options, EncodingOptionsFree> opts(heif_encoding_options_alloc());
    if (!opts) return fail(encode_error(kName, "out of memory"));
    if (meta && !meta->exif.empty())
        opts->image_orientation = static_cast<heif_orientation>(exif_orientation(meta->exif));
    heif_image_handle* raw_handle = nullptr;
    e = heif_context_encode_image(ctx.get(), picture->get(), raw_enc, opts.get(), &raw_handle);
    HandlePtr handle(raw_handle);
    if (e.code != heif_error_Ok) return fail(encode_error(kName, heif_text(e)));
    if (meta && !meta->exif.empty()) {
        e = heif_context_add_exif_metadata(ctx.get(), raw_handle, meta->exif.data(),
                                           static_cast<int>(meta->exif.size()));
        if (e.code != heif_error_Ok) return fail(encode_error(kName, heif_text(e)));
    }
    Buffer out;
    heif_writer writer{1, write_to_buffer};
    e = heif_context_write(ctx.get(), &writer, &out);
    if (e.code != heif_error_Ok) return fail(encode_error(kName, heif_text(e)));
    return out;
}

Result<Buffer> heif_encode(const Image& img) {
    return heif_encode_quality(img, kGenericQuality);
}

Result<Buffer> heif_encode_with(const Image& img, const MetadataOut* meta) {
    return heif_encode_quality(img, kGenericQuality, meta);
}

}  // namespace vellumo::codecs
