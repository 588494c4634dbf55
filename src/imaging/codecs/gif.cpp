// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool gif_signature(Bytes) { return false; }
Result<Header> gif_header(Bytes) { return fail(format_error("GIF", "not implemented")); }
Result<Image> gif_decode(Bytes, const DecodeOptions&) { return fail(format_error("GIF", "not implemented")); }
Result<Buffer> gif_encode(const Image&) { return fail("GIF encoder not implemented"); }
}
