// The one table of formats: names, extensions and what each extension is offered for, signatures, header
// readers, decoders and encoders, and what else each format can do. Code that treats formats differently asks
// a row for its capability, never compares a format's name.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {

// One file-name extension of a format, and whether the program takes files that carry it as images. This
// differs within a format ("png" is listed, "apng" is not), so it belongs to the extension.
struct Extension {
    std::string_view name;       // lower case, without dot
    std::string_view mime = {};  // content type of the local-file scheme; empty: the scheme does not serve it
    // The one list of image types: folder listings show these files, the open dialog's "Images" filter
    // offers them, and a drop on a window takes them.
    bool listed = false;
};

// A decoder that hands out rows as the consumer reads them (takes the file's bytes).
using DecodeRowsFn = Result<std::unique_ptr<RowSource>> (*)(Buffer data, const DecodeOptions& options);

// Reading the colour profile and camera data a file carries.
struct MetadataReader {
    Result<FileMetadata> (*bytes)(Bytes file) = nullptr;                 // from the file's bytes
    Result<FileMetadata> (*file)(int fd, std::uint64_t size) = nullptr;  // through positioned reads
    // Kept in front of the pixels: the first part of a large file is tried alone before the whole is read.
    bool in_front = false;
    bool readable() const { return bytes || file; }
    // The largest ICC profile and EXIF block its files can hold; larger ones are left out of a result.
    std::uint64_t icc_room = UINT64_MAX;
    std::uint64_t exif_room = UINT64_MAX;
};

// The generic writer (default settings) with a colour profile and camera data written into the file.
using EncodeWithFn = Result<Buffer> (*)(const Image& img, const MetadataOut* meta);

// Lossy coding at a chosen quality, 1..100.
struct QualityEncoder {
    // Takes the image in any layout (converted as the format needs), and lets it go as soon as it holds its
    // own copy of the samples; `meta`, when given, goes into the file.
    Result<Buffer> (*encode)(Image img, int quality, const MetadataOut* meta) = nullptr;
    // The same encoder fed row by row; nullptr: whole images only.
    std::unique_ptr<RowEncoder> (*rows)() = nullptr;
    // The generic writer is this encoder at this quality; 0: the generic writer codes otherwise (WebP's is
    // lossless).
    int default_quality = 0;
    // A crop or watermark of a source in this format (named by a listed extension) is written back in it at
    // this quality, whatever the destination's extension says; 0: the destination's writer decides.
    int source_quality = 0;
};

// A quality 1..100 (the IJG scale, which the reduce quality follows) on each lossy encoder's own scale: the
// one place that maps it, for the quality encoders of the table's rows (registry.cpp has the rule of each).
struct LossyQuality {
    int jpeg;            // IJG quality 1..100
    int webp;            // libwebp's 0..100
    int heif;            // libheif's 0..100
    int avif_quantizer;  // AV1 quantizer 0 (lossless) .. 63
    float jxl_distance;  // butteraugli distance, 0 (lossless) .. 25
};
LossyQuality lossy_quality(int quality);

// Whether an image of w × h fits the format; otherwise the text its writer fails with.
using FitsFn = Status (*)(std::uint32_t w, std::uint32_t h);

struct Format {
    std::string_view name;                  // "PNG", "JPEG", ... as messages name it
    std::span<const Extension> extensions;  // the first is the format's usual one
    SignatureFn signature = nullptr;        // nullptr: no signature (TGA)
    HeaderFn header = nullptr;              // nullptr: not readable
    DecodeFn decode = nullptr;
    Result<Buffer> (*encode)(const Image&, std::string_view extension) = nullptr;  // nullptr: not writable
    DecodeRegionFn decode_region = nullptr;  // nullptr: open_image_region decodes everything and cuts
    // The most bytes of file an image may take per byte of its decoded pixels, in halves (see registry.cpp).
    std::uint8_t file_halves = 3;
    // For a format whose header can lie anywhere in the file: reads only the parts it needs. nullptr: the
    // header sits near the start, behind at most some metadata.
    HeaderFileFn header_file = nullptr;
    // nullptr: the image is decoded whole before a resize reads it.
    DecodeRowsFn decode_rows = nullptr;
    // nullptr: the format has no cheaper way to a small picture; a small copy is made from the whole image.
    ThumbnailFn thumbnail = nullptr;
    MetadataReader metadata = {};  // nothing readable: the pixels count as upright, nothing is carried over
    EncodeWithFn encode_with = nullptr;  // nullptr: results in this format get the pixels alone
    QualityEncoder quality = {};         // encode nullptr: no quality setting
    FitsFn fits = nullptr;               // nullptr: any size an image within the decode limit can have
    BlockEdits blocks = {};              // edits on the coded data (a source and result of this format)
    bool alpha = true;                   // its files can keep an alpha channel (PNM: as PAM)
    // False: the web view is handed a picture made from our decoding instead of the file, because it cannot
    // draw the format, or would draw it otherwise than we decode it (a HEIF file's transforms).
    bool web_view_draws = true;

    bool readable() const { return header && decode; }
};

std::span<const Format> formats();
// Extension compared without regard to ASCII case; nullptr when no format claims it.
const Format* format_for_extension(std::string_view extension);
// The table's entry for an extension (ASCII case ignored); nullptr when no format claims it.
const Extension* extension_entry(std::string_view extension);
// The first format whose signature matches the first bytes of a file; nullptr when none does.
const Format* format_for_signature(Bytes head);
// The format of the extension (ASCII case ignored) when the table marks it listed; nullptr otherwise.
const Format* format_for_listed_extension(std::string_view extension);

// The listed extensions in table order (the open dialog offers them in this order).
std::vector<std::string_view> listed_extensions();

// The largest file that can hold an image of format `f` whose decoded pixels fit `decode_limit` bytes. Larger
// files are refused before they are read.
std::uint64_t max_file_bytes(const Format& f, std::uint64_t decode_limit);

// How many leading bytes format_for_signature looks at (at most).
inline constexpr std::size_t kSignatureBytes = 64;  // a HEIF file may name its coding in its fifth brand

}  // namespace vellumo::codecs
