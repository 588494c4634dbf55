// TGA decoder on hostile input: header and decoder must agree, and what decodes must survive a round trip.
#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes in(data, size);
    auto header = codecs::tga_header(in);
    auto img = codecs::tga_decode(in, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    auto encoded = codecs::tga_encode(*img);
    if (!encoded) fuzz::bug("encoding a decoded image failed");
    // Our writer is lossless for every layout our reader produces. Checked on images up to 4 MiB: the large
    // ones (a few bytes of RLE can fill the whole bound) would otherwise slow the search to a crawl.
    if (img->byte_size() > (4u << 20)) return 0;
    auto again = codecs::tga_decode(*encoded, fuzz::options());
    if (!again || !fuzz::same_pixels(*img, *again)) fuzz::bug("round trip changed the pixels");
    return 0;
}
