// BMP decoder on hostile input: header and decoder must agree, and what decodes must survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/codecs/codec.hpp"

using namespace vellumo;
using namespace vellumo::codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes in(data, size);
    DecodeOptions options;
    options.max_bytes = 64ull << 20;
    auto header = bmp_header(in);
    auto img = bmp_decode(in, options);
    if (!img) return 0;
    if (!header || header->width != img->width() || header->height != img->height() ||
        header->layout != img->layout())
        std::abort();
    auto encoded = bmp_encode(*img);
    if (!encoded) std::abort();
    // Our writer is lossless for every layout our reader produces. Checked on images up to 4 MiB: the large
    // ones (a few bytes of RLE can fill the whole bound) would otherwise slow the search to a crawl.
    if (img->byte_size() > (4u << 20)) return 0;
    auto again = bmp_decode(*encoded, options);
    if (!again || again->layout() != img->layout() || again->width() != img->width() ||
        again->height() != img->height() || std::memcmp(again->data(), img->data(), img->byte_size()) != 0)
        std::abort();
    return 0;
}
