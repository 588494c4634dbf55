// What a photo carries besides its pixels: the orientation the camera recorded, the colour profile and the
// camera data (EXIF), read and written through the formats' own libraries and libexif.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/image.hpp"

namespace vellumo {

// The most bytes of colour profile, and of EXIF block, a result carries: real ones are a few KB (a camera's
// EXIF with its maker note well under 1 MB); anything larger is a bomb that would multiply through every
// copy.
inline constexpr std::size_t kMaxMetadataBytes = 4u << 20;

struct PhotoMetadata {
    int orientation = 1;             // 1..8 (see orientation.hpp); 1 when none is recorded
    std::vector<std::uint8_t> icc;   // the ICC profile, empty when none
    std::vector<std::uint8_t> exif;  // the EXIF block in its TIFF form, empty when none
    // The sizes of a profile and a block the file held but that were larger than kMaxMetadataBytes, so not
    // kept (0: none).
    std::uint64_t icc_left_out = 0;
    std::uint64_t exif_left_out = 0;
};

// The metadata of a JPEG, PNG, WebP, TIFF, HEIF, AVIF or JPEG XL file (chosen by its first bytes); other
// formats, unreadable files and damaged metadata give the defaults: the pixels count as upright and nothing
// is carried over. A TIFF gives its orientation and ICC tags; its EXIF directory is not carried over. A JPEG
// XL file's orientation is its header's; a HEIF or AVIF file's is 1 when the file turns its picture itself
// (rotation, mirror), the EXIF block's otherwise.
PhotoMetadata read_photo_metadata(const std::string& path);

// The orientation an EXIF block records (1..8), 1 when it records none or cannot be read.
int exif_orientation(std::span<const std::uint8_t> exif);

// The day an EXIF block says the photo was taken, "YYYY-MM-DD": DateTimeOriginal, else DateTime; nullopt when
// neither holds a date ("0000:00:00" and malformed values count as none).
std::optional<std::string> exif_capture_day(std::span<const std::uint8_t> exif);

// The EXIF block to write into a result: the embedded thumbnail (the second directory) dropped since it no
// longer matches the pixels, and a recorded orientation set to `orientation`, the one the result's pixels
// need (1 once they were turned). Empty when the block cannot be read.
std::vector<std::uint8_t> exif_for_result(std::span<const std::uint8_t> exif, int orientation);

// What a result written with `keep` gets from a source read as `source`, orientation already applied to the
// pixels when `upright`: the result's EXIF block records 1 then, else the source's orientation (which for a
// HEIF file whose decoder turned the picture is 1 too, whatever its EXIF block said). With `keep` false:
// nothing.
struct ResultMetadata {
    std::vector<std::uint8_t> icc;
    std::vector<std::uint8_t> exif;
    // What was left out, and why ("The colour profile (60.0 MB) was left out: ..."): the job passes these on
    // beside its result, which still counts as written.
    std::vector<std::string> notes;
    bool empty() const { return icc.empty() && exif.empty(); }
    codecs::MetadataOut out() const { return {icc, exif}; }
};
// `dest` (the result's path) decides the room its format has: a profile or block larger than that, or than
// kMaxMetadataBytes, is left out, and why is noted in `notes`.
ResultMetadata result_metadata(const PhotoMetadata& source, bool keep, bool upright, std::string_view dest);

// Encodes `img` for `dest` as encode_for_path does, with `meta` written into the file when its format's row
// has a metadata writer (JPEG, PNG, WebP, TIFF); other formats get the pixels alone.
Result<std::vector<std::uint8_t>> encode_for_path_with(const Image& img, const std::string& dest,
                                                       const ResultMetadata& meta);

// The orientation to apply to the file at `path`: its recorded one when `upright`, else 1 (pixels as stored).
int orientation_to_apply(const std::string& path, bool upright);

// open_image, then turned by `orientation` (orientation.hpp).
Result<Image> open_image_turned(const std::string& path, int orientation);

// The ICC profile fit to go with `components`-channel samples (a PDF's ICCBased colour space needs its /N to
// match): the profile's colour space must be grey for 1 and RGB for 3.
bool icc_matches_components(std::span<const std::uint8_t> icc, unsigned components);

}  // namespace vellumo
