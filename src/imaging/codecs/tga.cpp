// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
Result<Header> tga_header(Bytes) { return fail(format_error("TGA", "not implemented")); }
Result<Image> tga_decode(Bytes, const DecodeOptions&) { return fail(format_error("TGA", "not implemented")); }
Result<Buffer> tga_encode(const Image&) { return fail("TGA encoder not implemented"); }
}
