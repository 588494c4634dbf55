// ICO decoder on hostile input: header and decoder must agree; what decodes is written again.
#include <cstdint>
#include <cstdlib>

#include "imaging/codecs/codec.hpp"

using namespace vellumo;
using namespace vellumo::codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes in(data, size);
    DecodeOptions options;
    options.max_bytes = 64ull << 20;
    (void)ico_signature(in);
    auto header = ico_header(in);
    auto img = ico_decode(in, options);
    if (!img) return 0;
    if (!header || header->width != img->width() || header->height != img->height() ||
        header->layout != img->layout() || img->layout() != Layout::Rgba8)
        std::abort();
    // The writer refuses sides above 256 and needs the PNG encoder; either failure is an answer, not a crash.
    auto encoded = ico_encode(*img);
    if (encoded && img->width() <= 256 && img->height() <= 256) {
        auto again = ico_header(*encoded);
        if (again && (again->width != img->width() || again->height != img->height())) std::abort();
    }
    return 0;
}
