// Placeholder until the resampling kernels land.
#include "imaging/resize.hpp"
namespace vellumo {
Result<Image> resize(const Image&, std::uint32_t, std::uint32_t, Filter) { return fail("resize not implemented"); }
}
