// Checks on what the page sends to the host's own operations, before any handler sees it.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"

namespace vellumo::host {

// How deeply arrays and objects may nest in a host call's arguments (and in the settings file). Copying and
// writing JSON recurses once per level, so a page script nesting tens of thousands deep would overflow the
// main thread's stack; no value the page keeps comes anywhere near this.
inline constexpr std::size_t kMaxJsonDepth = 128;

// True when arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do not count; the
// text need not be valid JSON (the parser judges that afterwards).
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

// The integer member `key` of `args`, or `fallback` when it is missing. A number within [lo, hi] is rounded
// to the nearest integer; anything else (text, an infinity, 1e300) is refused with a text naming the key and
// the range, before any conversion could overflow.
Result<int> int_member(const nlohmann::json& args, std::string_view key, int fallback, int lo, int hi);

}  // namespace vellumo::host
