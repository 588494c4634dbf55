// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool qoi_signature(Bytes) { return false; }
Result<Header> qoi_header(Bytes) { return fail(format_error("QOI", "not implemented")); }
Result<Image> qoi_decode(Bytes, const DecodeOptions&) { return fail(format_error("QOI", "not implemented")); }
Result<Buffer> qoi_encode(const Image&) { return fail("QOI encoder not implemented"); }
}
