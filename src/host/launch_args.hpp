// The desktop program's command line: `vellumo [--tab crop|watermark|reduce] [PATH...]`, where a path is a
// file, a folder or a file:// URI. Reading it is pure (no file system), so a second start can hand exactly
// what it was given to the running window; what the paths are is found out where they are opened.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::host {

// The tab names the command line accepts, in the order of the window's tabs.
inline constexpr std::string_view kLaunchTabs[] = {"crop", "watermark", "reduce"};

struct LaunchArgs {
    std::optional<std::string> tab;  // one of kLaunchTabs; none: crop, or the tab shown in a running window
    std::vector<std::string> paths;  // absolute, URIs decoded, in the order given
    std::vector<std::string> notes;  // what was not understood, in the user's words (for the status line)
    bool help = false;
    bool version = false;
    bool automation = false;  // "--automation": WebDriver runs only
};

// Reads the arguments after the program's name. Relative paths are taken from `cwd` (absolute) and
// normalised; "--" ends the options. Never fails: what it cannot read becomes a note.
LaunchArgs parse_launch_args(std::span<const std::string_view> args, std::string_view cwd);

// What the window is asked to open: the paths sorted by what they are on disk.
struct LaunchOpen {
    std::optional<std::string> tab;
    std::vector<std::string> files;  // handled as a drop on the tab's list
    std::string folder;              // set when the only path is a folder: listed with "All in the Folder"
    std::vector<std::string> notes;
};

// Looks at each path: one that is missing or cannot be read becomes a note ("Cannot open "PATH": reason").
LaunchOpen resolve_launch(const LaunchArgs& args);

// The text of `vellumo --help`.
std::string launch_usage();

}  // namespace vellumo::host
