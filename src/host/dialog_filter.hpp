// The "Images" filter of the open dialog.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vellumo::host {

inline constexpr std::string_view kDialogFilterName = "Images";
inline constexpr std::array<std::string_view, 5> kDialogExtensions = {"png", "jpg", "jpeg", "bmp", "webp"};

// A glob that matches the extension in any letter case: "png" → "*.[pP][nN][gG]" (GTK's patterns are
// case-sensitive).
std::string any_case_pattern(std::string_view extension);

// Whether the dialog's filter shows `name`.
bool dialog_filter_accepts(std::string_view name);

}  // namespace vellumo::host
