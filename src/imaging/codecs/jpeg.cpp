// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool jpeg_signature(Bytes) { return false; }
Result<Header> jpeg_header(Bytes) { return fail(format_error("JPEG", "not implemented")); }
Result<Image> jpeg_decode(Bytes, const DecodeOptions&) { return fail(format_error("JPEG", "not implemented")); }
Result<Buffer> jpeg_encode(const Image&) { return fail("JPEG encoder not implemented"); }
}
namespace vellumo::codecs { Result<Buffer> jpeg_encode_quality(const Image&, int) { return fail("JPEG encoder not implemented"); } }
