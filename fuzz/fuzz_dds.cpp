// DDS decoder (no encoder): header agreement with every successful decode.
#include "decode_checks.hpp"

using namespace vellumo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const codecs::Bytes bytes(data, size);
    auto header = codecs::dds_header(bytes);
    auto img = codecs::dds_decode(bytes, fuzz::options());
    if (!img) return 0;
    fuzz::check_header(header, *img);
    return 0;
}
