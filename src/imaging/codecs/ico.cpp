// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool ico_signature(Bytes) { return false; }
Result<Header> ico_header(Bytes) { return fail(format_error("ICO", "not implemented")); }
Result<Image> ico_decode(Bytes, const DecodeOptions&) { return fail(format_error("ICO", "not implemented")); }
Result<Buffer> ico_encode(const Image&) { return fail("ICO encoder not implemented"); }
}
