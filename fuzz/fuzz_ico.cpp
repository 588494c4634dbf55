// ICO decoder on hostile input: header and decoder must agree; what decodes is RGBA and can be written again.
#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes in(data, size);
    (void)codecs::ico_signature(in);
    auto header = codecs::ico_header(in);
    auto img = codecs::ico_decode(in, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    if (img->layout() != Layout::Rgba8) fuzz::bug("ICO decodes to RGBA only");
    // The writer refuses sides above 256 and needs the PNG encoder; either failure is an answer, not a crash.
    auto encoded = codecs::ico_encode(*img);
    if (encoded && img->width() <= 256 && img->height() <= 256) {
        auto again = codecs::ico_header(*encoded);
        if (again && (again->width != img->width() || again->height != img->height()))
            fuzz::bug("our own ICO reports another size");
    }
    return 0;
}
