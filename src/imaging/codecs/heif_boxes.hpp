// The few boxes of a HEIF file (HEIC, AVIF) read here rather than by a codec library: the brands of the
// leading 'ftyp' box, which tell which library decodes the file, and whether the primary item carries a
// rotation or mirror of its own, which makes an EXIF orientation stored beside it stale.
#pragma once

#include <optional>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {

// The coding a HEIF file's brands announce: HEVC and other HEIF codings (libheif) or AV1 (libavif).
enum class HeifCoding { None, Hevc, Av1 };

// From the 'ftyp' box at the start of `head`: the major brand decides when it names a coding, otherwise the
// first compatible brand that does; a file that names only the generic image brands ("mif1", "msf1") goes to
// libheif, which reads every HEIF coding it knows.
HeifCoding heif_coding(Bytes head);

// Whether the primary item has an 'irot' property with a non-zero angle or an 'imir' property; nullopt when
// the 'meta' box is not wholly inside `data` or cannot be read.
std::optional<bool> heif_primary_turned(Bytes data);

// What the image items of a file (tiles of a grid, alpha planes and thumbnails included; each is decoded at
// its size) claim in their 'ispe' properties: the most pixels of any one item and the longest side of any.
struct HeifItemClaims {
    std::uint64_t pixels = 0;
    std::uint32_t side = 0;
};

// The claims of every item; nullopt when the 'meta' box cannot be read.
std::optional<HeifItemClaims> heif_item_claims(Bytes data);

// The top-level 'meta' box of a file of `size` bytes, found and read through positioned reads (the coded
// pictures are skipped); nullopt when there is none or it is larger than metadata can reasonably be.
std::optional<Buffer> heif_meta_box(int fd, std::uint64_t size);

// The EXIF block of an 'Exif' item (HEIF) or box (JPEG XL), whose payload starts with the offset of the TIFF
// header behind it; empty when the offset points outside the payload.
Buffer exif_box_block(Bytes payload);

}  // namespace vellumo::codecs
