// The subcommands people type: vellumo-cmd reduce | crop | watermark | info [OPTIONS] PATH...
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vellumo::cli {

// Runs the command line when its first word is a subcommand, --help, or one of the completion listings
// (--list-options SUBCOMMAND, --list-values SUBCOMMAND OPTION); answers the exit status. nullopt: the words
// are the JSON door's (a command name), for the caller to run.
std::optional<int> run_command_line(std::span<const std::string> words);

}  // namespace vellumo::cli
