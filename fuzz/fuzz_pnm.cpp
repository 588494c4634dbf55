// PNM/PAM decoder: header agreement, then every writable variant, and an exact round trip through the
// lossless ones (P7 keeps every layout PNM decodes to; "pnm" picks P5/P6/P7 by layout).
#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes bytes(data, size);
    auto header = codecs::pnm_header(bytes);
    auto img = codecs::pnm_decode(bytes, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    for (const char* ext : {"pbm", "pgm", "ppm", "pam", "pnm"}) {
        auto enc = codecs::pnm_encode_as(*img, ext);
        if (!enc) fuzz::bug("encoding a decoded image failed");
        auto again = codecs::pnm_decode(*enc, fuzz::options());
        if (!again) fuzz::bug("our own output does not decode");
        const bool lossless = std::strcmp(ext, "pam") == 0 || std::strcmp(ext, "pnm") == 0;
        if (lossless && !fuzz::same_pixels(*img, *again)) fuzz::bug("round trip changed the pixels");
    }
    return 0;
}
