// Preset files exported from the window (README "Preset files") as settings of a subcommand.
#pragma once

#include <string>

#include "cli/options.hpp"

namespace vellumo::cli {

// Puts the settings of one preset of the subcommand's tab into `s`, each through its option's row (the same
// ranges as the flags). `file_and_name` is FILE, or FILE:NAME to choose among several presets of the tab.
// Keys the preset leaves out keep their values; keys of the tab without an option (one_pdf, ratio) are
// ignored. Errors name the file or the preset and the key.
Status apply_preset_file(Settings& s, const std::string& file_and_name);

}  // namespace vellumo::cli
