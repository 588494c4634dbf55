#include "host/dialog_filter.hpp"

#include <fnmatch.h>

namespace vellumo::host {

std::string any_case_pattern(std::string_view extension) {
    std::string p = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

bool dialog_filter_accepts(std::string_view name) {
    std::string n(name);
    for (auto ext : kDialogExtensions)
        if (fnmatch(any_case_pattern(ext).c_str(), n.c_str(), 0) == 0) return true;
    return false;
}

}  // namespace vellumo::host
