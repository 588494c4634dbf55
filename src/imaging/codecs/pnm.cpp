// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool pnm_signature(Bytes) { return false; }
Result<Header> pnm_header(Bytes) { return fail(format_error("PNM", "not implemented")); }
Result<Image> pnm_decode(Bytes, const DecodeOptions&) { return fail(format_error("PNM", "not implemented")); }
}
namespace vellumo::codecs { Result<Buffer> pnm_encode_as(const Image&, std::string_view) { return fail("PNM encoder not implemented"); } }
