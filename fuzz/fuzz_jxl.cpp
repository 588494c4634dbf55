// JPEG XL reading (libjxl and our glue: layouts, the first frame, the EXIF box grown as libjxl asks) on
// hostile input: header, decoder under a small bound, metadata. Header and decoder must agree.
#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes in(data, size);
    (void)codecs::jxl_signature(in);
    (void)codecs::jxl_metadata(in);
    auto header = codecs::jxl_header(in);
    auto img = codecs::jxl_decode(in, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    if (img->byte_size() > fuzz::kMaxBytes) fuzz::bug("a picture beyond the bound");
    return 0;
}
