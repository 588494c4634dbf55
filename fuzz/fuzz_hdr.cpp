// Radiance HDR decoder: header agreement, then a round trip through the encoder that must stay within the
// precision of RGBE (eight mantissa bits shared by the three channels).
#include <algorithm>
#include <cmath>

#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes bytes(data, size);
    auto header = codecs::hdr_header(bytes);
    auto img = codecs::hdr_decode(bytes, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    auto enc = codecs::hdr_encode(*img);
    if (!enc) fuzz::bug("encoding a decoded image failed");
    auto again = codecs::hdr_decode(*enc, fuzz::options());
    if (!again) fuzz::bug("our own output does not decode");
    if (again->width() != img->width() || again->height() != img->height() ||
        again->layout() != img->layout())
        fuzz::bug("round trip changed the size");
    const float* a = img->samples<float>();
    const float* b = again->samples<float>();
    const std::size_t n = std::size_t{img->width()} * img->height();
    for (std::size_t i = 0; i < n; ++i) {
        const float m = std::max({a[3 * i], a[3 * i + 1], a[3 * i + 2]});
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(a[3 * i + c] - b[3 * i + c]) <= m / 128.0f + 1e-30f))
                fuzz::bug("round trip drifted");
    }
    return 0;
}
