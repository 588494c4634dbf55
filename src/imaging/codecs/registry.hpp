// The one table of formats: names, extensions and what each extension is offered for, signatures, header
// readers, decoders and encoders.
#pragma once

#include <string_view>
#include <vector>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {

// One file-name extension of a format, and where the program offers files that carry it. The lists differ
// within a format ("png" is listed, "apng" is not), so these facts belong to the extension.
struct Extension {
    std::string_view name;       // lower case, without dot
    std::string_view mime = {};  // content type of the local-file scheme; empty: the scheme does not serve it
    bool listed = false;         // a folder listing shows files with this extension
    bool offered = false;        // the open dialog's "Images" filter offers it
};

// A decoder that hands out rows as the consumer reads them (takes the file's bytes).
using DecodeRowsFn = Result<std::unique_ptr<RowSource>> (*)(Buffer data, const DecodeOptions& options);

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
    // nullptr: the format keeps no thumbnail worth using; a small copy is made from the whole image.
    ThumbnailFn thumbnail = nullptr;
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

// The extensions the open dialog offers, in table order.
std::vector<std::string_view> offered_extensions();

// The largest file that can hold an image of format `f` whose decoded pixels fit `decode_limit` bytes. Larger
// files are refused before they are read.
std::uint64_t max_file_bytes(const Format& f, std::uint64_t decode_limit);

// How many leading bytes format_for_signature looks at (at most).
inline constexpr std::size_t kSignatureBytes = 64;  // a HEIF file may name its coding in its fifth brand

}  // namespace vellumo::codecs
