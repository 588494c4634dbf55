/*
 * Rejects JSON text that nests too deeply before it is parsed, and reads bounded integer members
 * from parsed arguments.
 */
#include "host/call_args.hpp"

#include <cmath>
#include <string>

namespace vellumo::host {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            // Inside a string only escapes and the closing quote matter, so a bracket in "a["
            // never counts.
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Result<int> int_member(const nlohmann::json& args, std::string_view key, int fallback, int lo, int hi) {
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    const auto refused = [&] {
        return fail("`" + std::string(key) + "` must be a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi));
    };
    if (!it->is_number()) return refused();
    // Compared as doubles first: every int converts exactly, and a NaN fails both tests.
    const double d = std::round(it->get<double>());
    if (!(d >= lo && d <= hi)) return refused();
    return static_cast<int>(d);
}

}  // namespace vellumo::host
