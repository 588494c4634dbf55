// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool png_signature(Bytes) { return false; }
Result<Header> png_header(Bytes) { return fail(format_error("PNG", "not implemented")); }
Result<Image> png_decode(Bytes, const DecodeOptions&) { return fail(format_error("PNG", "not implemented")); }
Result<Buffer> png_encode(const Image&) { return fail("PNG encoder not implemented"); }
}
