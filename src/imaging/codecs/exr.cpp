// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool exr_signature(Bytes) { return false; }
Result<Header> exr_header(Bytes) { return fail(format_error("OpenEXR", "not implemented")); }
Result<Image> exr_decode(Bytes, const DecodeOptions&) { return fail(format_error("OpenEXR", "not implemented")); }
Result<Buffer> exr_encode(const Image&) { return fail("OpenEXR encoder not implemented"); }
}
