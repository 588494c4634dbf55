// Dropped files arrive from the file manager as a text/uri-list; the page gets plain paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumo::host {

// Local paths of the list's file URIs, in order. Comment lines, blank lines, other schemes, remote hosts and
// malformed escapes are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace vellumo::host
