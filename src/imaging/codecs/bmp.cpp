// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool bmp_signature(Bytes) { return false; }
Result<Header> bmp_header(Bytes) { return fail(format_error("BMP", "not implemented")); }
Result<Image> bmp_decode(Bytes, const DecodeOptions&) { return fail(format_error("BMP", "not implemented")); }
Result<Buffer> bmp_encode(const Image&) { return fail("BMP encoder not implemented"); }
}
