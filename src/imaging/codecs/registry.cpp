#include "imaging/codecs/registry.hpp"

#include <array>

#include "imaging/paths.hpp"

namespace vellumo::codecs {
namespace {

// Adapters for encoders that do not care which extension they write.
template <Result<Buffer> (*F)(const Image&)>
Result<Buffer> any_ext(const Image& img, std::string_view) {
    return F(img);
}

constexpr std::string_view kPng[] = {"png", "apng"};
constexpr std::string_view kJpeg[] = {"jpg", "jpeg", "jfif", "jpe", "pjpeg", "pjp"};
constexpr std::string_view kGif[] = {"gif"};
constexpr std::string_view kWebp[] = {"webp"};
constexpr std::string_view kBmp[] = {"bmp", "dib"};
constexpr std::string_view kIco[] = {"ico"};
constexpr std::string_view kTiff[] = {"tif", "tiff"};
constexpr std::string_view kTga[] = {"tga"};
constexpr std::string_view kDds[] = {"dds"};
constexpr std::string_view kHdr[] = {"hdr"};
constexpr std::string_view kExr[] = {"exr"};
constexpr std::string_view kFarbfeld[] = {"ff"};
constexpr std::string_view kQoi[] = {"qoi"};
constexpr std::string_view kPnm[] = {"pbm", "pgm", "ppm", "pam", "pnm"};
constexpr std::string_view kAvif[] = {"avif"};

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

// Signature order matters only where two could match the same bytes; none of these overlap.
const std::array kFormats = {
    Format{"PNG", kPng, png_signature, png_header, png_decode, any_ext<png_encode>, nullptr, 4},
    Format{"JPEG", kJpeg, jpeg_signature, jpeg_header, jpeg_decode, any_ext<jpeg_encode>, jpeg_decode_region,
           8},
    Format{"GIF", kGif, gif_signature, gif_header, gif_decode, any_ext<gif_encode>},
    Format{"WebP", kWebp, webp_signature, webp_header, webp_decode, any_ext<webp_encode>},
    Format{"TIFF", kTiff, tiff_signature, tiff_header, tiff_decode, any_ext<tiff_encode>, nullptr, 6,
           tiff_header_file},
    Format{"BMP", kBmp, bmp_signature, bmp_header, bmp_decode, any_ext<bmp_encode>},
    Format{"ICO", kIco, ico_signature, ico_header, ico_decode, any_ext<ico_encode>},
    Format{"DDS", kDds, dds_signature, dds_header, dds_decode, nullptr},
    Format{"HDR", kHdr, hdr_signature, hdr_header, hdr_decode, any_ext<hdr_encode>},
    Format{"OpenEXR", kExr, exr_signature, exr_header, exr_decode, any_ext<exr_encode>},
    Format{"Farbfeld", kFarbfeld, farbfeld_signature, farbfeld_header, farbfeld_decode,
           any_ext<farbfeld_encode>},
    Format{"QOI", kQoi, qoi_signature, qoi_header, qoi_decode, any_ext<qoi_encode>},
    Format{"PNM", kPnm, pnm_signature, pnm_header, pnm_decode, pnm_encode_as, nullptr, 8},
    Format{"AVIF", kAvif, avif_signature, nullptr, nullptr, any_ext<avif_encode>},
    Format{"TGA", kTga, nullptr, tga_header, tga_decode, any_ext<tga_encode>, nullptr, 4},
};

}  // namespace

std::span<const Format> formats() { return kFormats; }

const Format* format_for_extension(std::string_view extension) {
    const std::string ext = ascii_lower(extension);
    for (const Format& f : kFormats)
        for (std::string_view e : f.extensions)
            if (e == ext) return &f;
    return nullptr;
}

std::uint64_t max_file_bytes(const Format& f, std::uint64_t decode_limit) {
    return decode_limit / 2 * f.file_halves + kMetadataBytes;
}

const Format* format_for_signature(Bytes head) {
    for (const Format& f : kFormats)
        if (f.signature && f.signature(head)) return &f;
    return nullptr;
}

}  // namespace vellumo::codecs
