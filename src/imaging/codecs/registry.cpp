#include "imaging/codecs/registry.hpp"

#include <algorithm>
#include <array>

#include "imaging/convert.hpp"
#include "imaging/paths.hpp"

namespace vellumo::codecs {
namespace {

// Adapters for encoders that do not care which extension they write.
template <Result<Buffer> (*F)(const Image&)>
Result<Buffer> any_ext(const Image& img, std::string_view) {
    return F(img);
}

// The capability slots of the rows below, made of each codec's own functions.
Result<Buffer> jpeg_default_with(const Image& img, const MetadataOut* meta) {
    return jpeg_encode_quality(img, kJpegDefaultQuality, meta);
}
Result<Buffer> jpeg_quality(Image img, int quality, const MetadataOut* meta) {
    return jpeg_encode_quality(img, lossy_quality(quality).jpeg, meta);
}
std::unique_ptr<RowEncoder> jpeg_row_encoder() {
    return std::make_unique<JpegRowWriter>();
}

// libwebp's encoders write bare pixels; the metadata goes into an extended file afterwards.
Result<Buffer> webp_add_metadata(Result<Buffer> encoded, const MetadataOut* meta) {
    if (!encoded || !meta) return encoded;
    return webp_with_metadata(*encoded, *meta);
}
Result<Buffer> webp_lossless_with(const Image& img, const MetadataOut* meta) {
    return webp_add_metadata(webp_encode(img), meta);
}
Result<Buffer> webp_quality(Image img, int quality, const MetadataOut* meta) {
    const Layout to = has_alpha(img.layout()) ? Layout::Rgba8 : Layout::Rgb8;
    auto rgb = convert(std::move(img), to);  // moved through when it is in that layout already
    if (!rgb) return std::unexpected(rgb.error());
    return webp_add_metadata(webp_encode_lossy(std::move(*rgb), lossy_quality(quality).webp), meta);
}

// The newer formats take the image in its own layout (each converts what it cannot hold, deeper samples
// kept where the format can) and write the metadata through their own encoders.
Result<Buffer> heif_quality(Image img, int quality, const MetadataOut* meta) {
    return heif_encode_quality(img, lossy_quality(quality).heif, meta);
}
Result<Buffer> avif_quality(Image img, int quality, const MetadataOut* meta) {
    return avif_encode_quantizer(img, lossy_quality(quality).avif_quantizer, meta);
}
Result<Buffer> jxl_quality(Image img, int quality, const MetadataOut* meta) {
    return jxl_encode_distance(img, lossy_quality(quality).jxl_distance, meta);
}

// Each extension with its content type for the local-file scheme (only for formats a codec reads), and
// whether the program takes it as an image (folder listings, the open dialog and drops).
constexpr Extension kPng[] = {{.name = "png", .mime = "image/png", .listed = true}, {.name = "apng"}};
constexpr Extension kJpeg[] = {{.name = "jpg", .mime = "image/jpeg", .listed = true},
                               {.name = "jpeg", .mime = "image/jpeg", .listed = true},
                               {.name = "jfif", .mime = "image/jpeg"},
                               {.name = "jpe", .mime = "image/jpeg"},
                               {.name = "pjpeg"},
                               {.name = "pjp"}};
constexpr Extension kBmp[] = {{.name = "bmp", .mime = "image/bmp", .listed = true}, {.name = "dib"}};
constexpr Extension kWebp[] = {{.name = "webp", .mime = "image/webp", .listed = true}};
constexpr Extension kGif[] = {{.name = "gif", .mime = "image/gif", .listed = true}};
constexpr Extension kTiff[] = {{.name = "tif", .mime = "image/tiff", .listed = true},
                               {.name = "tiff", .mime = "image/tiff", .listed = true}};
constexpr Extension kIco[] = {{.name = "ico", .mime = "image/x-icon"}};
constexpr Extension kDds[] = {{.name = "dds", .mime = "image/vnd-ms.dds"}};
constexpr Extension kHdr[] = {{.name = "hdr", .mime = "image/vnd.radiance"}};
constexpr Extension kExr[] = {{.name = "exr", .mime = "image/x-exr"}};
constexpr Extension kFarbfeld[] = {{.name = "ff", .mime = "image/x-farbfeld"}};
constexpr Extension kQoi[] = {{.name = "qoi", .mime = "image/qoi"}};
constexpr Extension kPnm[] = {{.name = "pbm", .mime = "image/x-portable-bitmap"},
                              {.name = "pgm", .mime = "image/x-portable-graymap"},
                              {.name = "ppm", .mime = "image/x-portable-pixmap"},
                              {.name = "pam", .mime = "image/x-portable-arbitrarymap"},
                              {.name = "pnm", .mime = "image/x-portable-anymap"}};
constexpr Extension kHeif[] = {{.name = "heic", .mime = "image/heic", .listed = true},
                               {.name = "heif", .mime = "image/heif", .listed = true},
                               {.name = "hif", .mime = "image/heif", .listed = true}};
constexpr Extension kAvif[] = {{.name = "avif", .mime = "image/avif", .listed = true}};
constexpr Extension kJxl[] = {{.name = "jxl", .mime = "image/jxl", .listed = true}};
constexpr Extension kTga[] = {{.name = "tga", .mime = "image/x-tga"}};

// How large a file may be: a format stores an image in about as many bytes as its decoded pixels, or in
// fewer, and file_halves bounds how much more it can take (in halves of a decoded byte) where its coding lets
// data grow:
//   PNG    4: one filter byte per row, so a one-pixel-wide grey image stores two bytes per decoded byte;
//   JPEG   8: Huffman coding of noise at quality 100 measures about 1.6 bytes per sample (2.1 per decoded
//             byte for CMYK); four leaves room for unusual code tables;
//   PNM    8: plain (ASCII) files spell an 8-bit sample as up to four characters ("255 ");
//   TIFF   6: LZW codes of up to 12 bits per byte, or 32-bit samples decoded into 16 bits;
//   TGA    4: run-length packets of single grey pixels take two bytes per pixel;
//   others 3: a little over their decoded pixels (LZW, run-length and deflate fall back to about raw size).
// Every format also gets kMetadataBytes for what files carry beside their pixels (colour profiles, Exif, XMP,
// previews). Later frames of an animation or pages of a multi-page file are counted by the same rule, so a
// file far beyond the first image's needs is refused rather than read whole for one picture.
constexpr std::uint64_t kMetadataBytes = 64ull << 20;

// Signature order matters only where two could match the same bytes; none of these overlap. The open dialog
// lists its extensions in this order.
const std::array kFormats = {
    Format{.name = "PNG",
           .extensions = kPng,
           .signature = png_signature,
           .header = png_header,
           .decode = png_decode,
           .encode = any_ext<png_encode>,
           .decode_region = png_decode_region,
           .file_halves = 4,
           .metadata = {.bytes = png_metadata, .in_front = true},
           .encode_with = png_encode_with},
    Format{.name = "JPEG",
           .extensions = kJpeg,
           .signature = jpeg_signature,
           .header = jpeg_header,
           .decode = jpeg_decode,
           .encode = any_ext<jpeg_encode>,
           .decode_region = jpeg_decode_region,
           .file_halves = 8,
           .decode_rows = jpeg_rows,
           .thumbnail = jpeg_reduced,
           .metadata = {.bytes = jpeg_metadata,
                        .in_front = true,
                        .icc_room = kJpegIccRoom,
                        .exif_room = kJpegExifRoom},
           .encode_with = jpeg_default_with,
           .quality = {.encode = jpeg_quality,
                       .rows = jpeg_row_encoder,
                       .default_quality = kJpegDefaultQuality,
                       .source_quality = kJpegSourceQuality},
           .fits = jpeg_fits,
           .blocks = {.crop = jpeg_crop_blocks, .repaint = jpeg_repaint_blocks},
           .alpha = false},
    Format{.name = "BMP",
           .extensions = kBmp,
           .signature = bmp_signature,
           .header = bmp_header,
           .decode = bmp_decode,
           .encode = any_ext<bmp_encode>},
    Format{.name = "WebP",
           .extensions = kWebp,
           .signature = webp_signature,
           .header = webp_header,
           .decode = webp_decode,
           .encode = any_ext<webp_encode>,
           .metadata = {.bytes = webp_metadata},
           .encode_with = webp_lossless_with,
           .quality = {.encode = webp_quality},
           .fits = webp_lossy_fits},
    Format{.name = "GIF",
           .extensions = kGif,
           .signature = gif_signature,
           .header = gif_header,
           .decode = gif_decode,
           .encode = any_ext<gif_encode>,
           .web_view_draws = false},  // it would play an animation whose first frame alone is the image
    Format{.name = "TIFF",
           .extensions = kTiff,
           .signature = tiff_signature,
           .header = tiff_header,
           .decode = tiff_decode,
           .encode = any_ext<tiff_encode>,
           .file_halves = 6,
           .header_file = tiff_header_file,
           .metadata = {.file = tiff_metadata_file},
           .encode_with = tiff_encode_with,
           .web_view_draws = false},
    Format{.name = "ICO",
           .extensions = kIco,
           .signature = ico_signature,
           .header = ico_header,
           .decode = ico_decode,
           .encode = any_ext<ico_encode>},
    Format{.name = "DDS",
           .extensions = kDds,
           .signature = dds_signature,
           .header = dds_header,
           .decode = dds_decode},
    Format{.name = "HDR",
           .extensions = kHdr,
           .signature = hdr_signature,
           .header = hdr_header,
           .decode = hdr_decode,
           .encode = any_ext<hdr_encode>,
           .alpha = false},
    Format{.name = "OpenEXR",
           .extensions = kExr,
           .signature = exr_signature,
           .header = exr_header,
           .decode = exr_decode,
           .encode = any_ext<exr_encode>},
    Format{.name = "Farbfeld",
           .extensions = kFarbfeld,
           .signature = farbfeld_signature,
           .header = farbfeld_header,
           .decode = farbfeld_decode,
           .encode = any_ext<farbfeld_encode>},
    Format{.name = "QOI",
           .extensions = kQoi,
           .signature = qoi_signature,
           .header = qoi_header,
           .decode = qoi_decode,
           .encode = any_ext<qoi_encode>},
    Format{.name = "PNM",
           .extensions = kPnm,
           .signature = pnm_signature,
           .header = pnm_header,
           .decode = pnm_decode,
           .encode = pnm_encode_as,
           .file_halves = 8},
    // The boxes of a HEIF or AVIF file can lie anywhere: header and metadata are read through positioned
    // reads of the boxes, never the pictures.
    Format{.name = "HEIF",
           .extensions = kHeif,
           .signature = heif_signature,
           .header = heif_header,
           .decode = heif_decode,
           .encode = any_ext<heif_encode>,
           .header_file = heif_header_file,
           .thumbnail = heif_thumbnail,
           .metadata = {.bytes = heif_metadata, .file = heif_metadata_file},
           .encode_with = heif_encode_with,
           .quality = {.encode = heif_quality},
           .web_view_draws = false},
    Format{.name = "AVIF",
           .extensions = kAvif,
           .signature = avif_signature,
           .header = avif_header,
           .decode = avif_decode,
           .encode = any_ext<avif_encode>,
           .header_file = avif_header_file,
           .metadata = {.bytes = avif_metadata, .file = avif_metadata_file},
           .encode_with = avif_encode_with,
           .quality = {.encode = avif_quality},
           .web_view_draws = false},
    // A JPEG XL file's profile sits in its header, its EXIF box usually in front of the codestream.
    Format{.name = "JPEG XL",
           .extensions = kJxl,
           .signature = jxl_signature,
           .header = jxl_header,
           .decode = jxl_decode,
           .encode = any_ext<jxl_encode>,
           .metadata = {.bytes = jxl_metadata, .in_front = true},
           .encode_with = jxl_encode_with,
           .quality = {.encode = jxl_quality},
           .web_view_draws = false},
    Format{.name = "TGA",
           .extensions = kTga,
           .header = tga_header,
           .decode = tga_decode,
           .encode = any_ext<tga_encode>,
           .file_halves = 4},
};

// The format and entry of an extension, compared without regard to ASCII case.
std::pair<const Format*, const Extension*> lookup(std::string_view extension) {
    const std::string ext = ascii_lower(extension);
    for (const Format& f : kFormats)
        for (const Extension& e : f.extensions)
            if (e.name == ext) return {&f, &e};
    return {nullptr, nullptr};
}

}  // namespace

// JPEG, WebP and HEIF take q as it is: libwebp's and libheif's 0..100 scales are made to follow the IJG one.
// AVIF: the quantizer (100 − q) × 63 / 100 rounded, the mapping libavif itself later adopted for its 0..100
// quality (q 95 → 3, 75 → 16, 45 → 35, 1 → 62).
// JPEG XL: the distance libjxl derives from a JPEG-like quality: 0.1 + (100 − q) × 0.09 from q 30 up (95 →
// 0.55, 75 → 2.35, 30 → 6.4), below it 53/3000 q² − 23/20 q + 25, which meets that line at 30 (1 → 23.87).
LossyQuality lossy_quality(int quality) {
    const int q = std::clamp(quality, 1, 100);
    const float fq = static_cast<float>(q);
    const float distance =
        q >= 30 ? 0.1f + (100.0f - fq) * 0.09f : 53.0f / 3000.0f * fq * fq - 23.0f / 20.0f * fq + 25.0f;
    return LossyQuality{q, q, q, ((100 - q) * 63 + 50) / 100, distance};
}

std::span<const Format> formats() {
    return kFormats;
}

const Format* format_for_extension(std::string_view extension) {
    return lookup(extension).first;
}

const Extension* extension_entry(std::string_view extension) {
    return lookup(extension).second;
}

std::vector<std::string_view> listed_extensions() {
    std::vector<std::string_view> out;
    for (const Format& f : kFormats)
        for (const Extension& e : f.extensions)
            if (e.listed) out.push_back(e.name);
    return out;
}

std::uint64_t max_file_bytes(const Format& f, std::uint64_t decode_limit) {
    return decode_limit / 2 * f.file_halves + kMetadataBytes;
}

const Format* format_for_listed_extension(std::string_view extension) {
    const auto [format, entry] = lookup(extension);
    return entry && entry->listed ? format : nullptr;
}

const Format* format_for_signature(Bytes head) {
    for (const Format& f : kFormats)
        if (f.signature && f.signature(head)) return &f;
    return nullptr;
}

}  // namespace vellumo::codecs
