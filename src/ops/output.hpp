// How a job routine writes its result: where, and whether an existing file there may be replaced.
#pragma once

#include <string>

#include "imaging/io.hpp"

namespace vellumo {

// Job routines write through this. With keep_original the final rename never replaces a file (a name that
// was taken meanwhile moves on to the next free one); otherwise the destination is replaced atomically.
inline Existing existing_policy(bool keep_original) { return keep_original ? Existing::Keep : Existing::Replace; }

}  // namespace vellumo
