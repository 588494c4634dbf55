// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool tiff_signature(Bytes) { return false; }
Result<Header> tiff_header(Bytes) { return fail(format_error("TIFF", "not implemented")); }
Result<Image> tiff_decode(Bytes, const DecodeOptions&) { return fail(format_error("TIFF", "not implemented")); }
Result<Buffer> tiff_encode(const Image&) { return fail("TIFF encoder not implemented"); }
}
