// Placeholder until the reduce operation lands (being written now; replace this file whole).
#include "ops/reduce.hpp"
namespace vellumo {
Result<std::string> reduce_job(const ReduceTask&, Existing) { return fail("reduce not implemented"); }
bool reduce_one(const ReduceTask& t) { return reduce_job(t, Existing::Replace).has_value(); }
}  // namespace vellumo
