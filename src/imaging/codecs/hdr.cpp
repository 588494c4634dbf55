// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool hdr_signature(Bytes) { return false; }
Result<Header> hdr_header(Bytes) { return fail(format_error("HDR", "not implemented")); }
Result<Image> hdr_decode(Bytes, const DecodeOptions&) { return fail(format_error("HDR", "not implemented")); }
Result<Buffer> hdr_encode(const Image&) { return fail("HDR encoder not implemented"); }
}
