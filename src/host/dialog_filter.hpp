// The "Images" filter of the open dialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumo::host {

inline constexpr std::string_view kDialogFilterName = "Images";

// The extensions the filter offers: the format table's listed ones (those folder listings and drops take),
// in table order.
std::vector<std::string_view> dialog_extensions();

// A glob that matches the extension in any letter case: "png" → "*.[pP][nN][gG]" (GTK's patterns are
// case-sensitive).
std::string any_case_pattern(std::string_view extension);

// Whether the dialog's filter shows `name`.
bool dialog_filter_accepts(std::string_view name);

}  // namespace vellumo::host
