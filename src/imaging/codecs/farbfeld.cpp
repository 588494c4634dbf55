// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool farbfeld_signature(Bytes) { return false; }
Result<Header> farbfeld_header(Bytes) { return fail(format_error("Farbfeld", "not implemented")); }
Result<Image> farbfeld_decode(Bytes, const DecodeOptions&) { return fail(format_error("Farbfeld", "not implemented")); }
Result<Buffer> farbfeld_encode(const Image&) { return fail("Farbfeld encoder not implemented"); }
}
