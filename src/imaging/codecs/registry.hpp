// The one table of formats: names, extensions, signatures, header readers, decoders and encoders.
#pragma once

#include <string_view>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {

struct Format {
    std::string_view name;                  // "PNG", "JPEG", ... as messages name it
    std::span<const std::string_view> extensions;  // lower case, without dot
    SignatureFn signature = nullptr;        // nullptr: no signature (TGA)
    HeaderFn header = nullptr;              // nullptr: not readable (AVIF)
    DecodeFn decode = nullptr;
    Result<Buffer> (*encode)(const Image&, std::string_view extension) = nullptr;  // nullptr: not writable
    DecodeRegionFn decode_region = nullptr;  // nullptr: open_image_region decodes everything and cuts
    // The most bytes of file an image may take per byte of its decoded pixels, in halves (see registry.cpp).
    std::uint8_t file_halves = 3;
    // For a format whose header can lie anywhere in the file: reads only the parts it needs. nullptr: the
    // header sits near the start, behind at most some metadata.
    HeaderFileFn header_file = nullptr;
};

std::span<const Format> formats();
// Extension compared without regard to ASCII case; nullptr when no format claims it.
const Format* format_for_extension(std::string_view extension);
// The first format whose signature matches the first bytes of a file; nullptr when none does.
const Format* format_for_signature(Bytes head);

// The largest file that can hold an image of format `f` whose decoded pixels fit `decode_limit` bytes. Larger
// files are refused before they are read.
std::uint64_t max_file_bytes(const Format& f, std::uint64_t decode_limit);

// How many leading bytes format_for_signature looks at (at most).
inline constexpr std::size_t kSignatureBytes = 32;

}  // namespace vellumo::codecs
