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
};

std::span<const Format> formats();
// Extension compared without regard to ASCII case; nullptr when no format claims it.
const Format* format_for_extension(std::string_view extension);
// The first format whose signature matches the first bytes of a file; nullptr when none does.
const Format* format_for_signature(Bytes head);

// How many leading bytes format_for_signature looks at (at most).
inline constexpr std::size_t kSignatureBytes = 32;

}  // namespace vellumo::codecs
