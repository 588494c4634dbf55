// Dropped files arrive from the file manager as a text/uri-list; the page gets plain paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumo::host {

// Local paths of the list's file URIs, in order. Comment lines, blank lines, other schemes, remote hosts and
// malformed escapes are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// What a drop (or the paths the program was started with) hands a window, sorted by the format table: files
// of a listed type (the types folder listings show and the open dialog offers), folders, and how many of the
// paths were neither (other files, missing paths), each list in the order given.
struct DroppedPaths {
    std::vector<std::string> images;
    std::vector<std::string> folders;
    std::size_t others = 0;
};
DroppedPaths sort_dropped(const std::vector<std::string>& paths);

}  // namespace vellumo::host
