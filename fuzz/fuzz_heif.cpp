// HEIF reading (libheif and our glue) on hostile input: the box walk (brands, turns, claimed item sizes), the
// header, the decoder under a small bound, the embedded thumbnail and the metadata. Header and decoder must
// agree, and no picture beyond the bound may be decoded.
#include "decode_checks.hpp"
#include "imaging/codecs/heif_boxes.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes in(data, size);
    (void)codecs::heif_coding(in);
    (void)codecs::heif_primary_turned(in);
    (void)codecs::heif_item_claims(in);
    (void)codecs::heif_metadata(in);
    auto header = codecs::heif_header(in);
    auto img = codecs::heif_decode(in, fuzz::options());
    if (auto thumb = codecs::heif_thumbnail(in, 1, 1, fuzz::options()))
        if (thumb->byte_size() > fuzz::kMaxBytes) fuzz::bug("a thumbnail beyond the bound");
    if (!img) return 0;
    fuzz::check_header(header, *img);
    if (img->byte_size() > fuzz::kMaxBytes) fuzz::bug("a picture beyond the bound");
    return 0;
}
