// Farbfeld decoder: header agreement and an exact round trip through the encoder.
#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes bytes(data, size);
    auto header = codecs::farbfeld_header(bytes);
    // A refused input is an answer, not a bug; only a successful decode is checked further.
    auto img = codecs::farbfeld_decode(bytes, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    auto enc = codecs::farbfeld_encode(*img);
    // An image the decoder produced must always be writable again.
    if (!enc) fuzz::bug("encoding a decoded image failed");
    auto again = codecs::farbfeld_decode(*enc, fuzz::options());
    // Pixels must match byte for byte, since this round trip is checked as lossless.
    if (!again || !fuzz::same_pixels(*img, *again)) fuzz::bug("round trip changed the pixels");
    return 0;
}
