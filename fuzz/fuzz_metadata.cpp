// Metadata reading on hostile input: the first byte picks where the rest goes (0 an EXIF block, 1 a JPEG
// file, 2 a PNG file, 3 a WebP file). Whatever EXIF comes out is rewritten for a result as the writers would;
// a rewritten block read again must say orientation 1 when the pixels were turned.
#include "decode_checks.hpp"
#include "imaging/metadata.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const codecs::Bytes in(data + 1, size - 1);
    std::vector<std::uint8_t> exif;
    switch (data[0] & 3) {
        case 0:
            exif.assign(in.begin(), in.end());
            break;
        case 1:
            if (auto m = codecs::jpeg_metadata(in)) exif = std::move(m->exif);
            break;
        case 2:
            if (auto m = codecs::png_metadata(in)) exif = std::move(m->exif);
            break;
        default:
            if (auto m = codecs::webp_metadata(in)) exif = std::move(m->exif);
            break;
    }
    const int before = exif_orientation(exif);
    if (before < 1 || before > 8) fuzz::bug("orientation out of range");
    const auto turned = exif_for_result(exif, 1);
    if (!turned.empty() && exif_orientation(turned) != 1)
        fuzz::bug("a turned result keeps another orientation");
    // Any other orientation a result's pixels need is recorded where the block has the tag (one that
    // recorded none reads as 1 before and after).
    const int wanted = 2 + (data[0] >> 2) % 7;
    const auto kept = exif_for_result(exif, wanted);
    if (!kept.empty() && exif_orientation(kept) != wanted && !(before == 1 && exif_orientation(kept) == 1))
        fuzz::bug("a result records another orientation than its pixels need");
    return 0;
}
