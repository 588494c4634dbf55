// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool webp_signature(Bytes) { return false; }
Result<Header> webp_header(Bytes) { return fail(format_error("WebP", "not implemented")); }
Result<Image> webp_decode(Bytes, const DecodeOptions&) { return fail(format_error("WebP", "not implemented")); }
Result<Buffer> webp_encode(const Image&) { return fail("WebP encoder not implemented"); }
}
