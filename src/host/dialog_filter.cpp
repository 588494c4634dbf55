/*
 * Builds the open dialog's image filter from the format table's listed extensions, and tests a
 * name against the same case-blind globs GTK gets, so the check and the dialog agree.
 */
#include "host/dialog_filter.hpp"

#include <fnmatch.h>

#include "imaging/codecs/registry.hpp"

namespace vellumo::host {

std::vector<std::string_view> dialog_extensions() {
    return codecs::listed_extensions();
}

std::string any_case_pattern(std::string_view extension) {
    std::string p = "*.";
    for (unsigned char c : extension) {
        // Only letters get a bracket pair; digits and dots pass as they are: "jp2" gives
        // "*.[jJ][pP]2".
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
    for (auto ext : dialog_extensions())
        if (fnmatch(any_case_pattern(ext).c_str(), n.c_str(), 0) == 0) return true;
    return false;
}

}  // namespace vellumo::host
