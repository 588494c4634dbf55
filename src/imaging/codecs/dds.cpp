// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool dds_signature(Bytes) { return false; }
Result<Header> dds_header(Bytes) { return fail(format_error("DDS", "not implemented")); }
Result<Image> dds_decode(Bytes, const DecodeOptions&) { return fail(format_error("DDS", "not implemented")); }
}
