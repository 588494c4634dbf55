// Placeholder until the codec lands.
#include "imaging/codecs/codec.hpp"
namespace vellumo::codecs {
bool avif_signature(Bytes) { return false; }
Result<Buffer> avif_encode(const Image&) { return fail("AVIF encoder not implemented"); }
}
