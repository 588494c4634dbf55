// The command line's files reach the main page as an open-files event: tab, files (a drop on that tab's
// list), folder (listed with "All in the Folder") and notes (for the status line). The page may not be
// listening yet (a first start, or a window opened again by the hand-over), so requests wait here until
// the main page listens for the event, then go out in the order they came.
#include "host/drop_paths.hpp"
#include "host/state.hpp"

namespace vellumo::host {

namespace {

bool main_listens(Host& host) {
    auto it = host.windows.find("main");
    return it != host.windows.end() && it->second->listening.contains(app::kOpenFilesEvent);
}

}  // namespace

bool wants_opening(const LaunchArgs& args) {
    return args.tab || !args.paths.empty() || !args.notes.empty();
}

void open_launch(Host& host, const LaunchArgs& args) {
    if (!wants_opening(args)) return;
    LaunchOpen open = resolve_launch(args);
    // Sorted as a drop is: image files by the listed types, the rest counted for the status line.
    const DroppedPaths sorted = sort_dropped(open.files);
    // The user named these paths themselves, as with a drop: the window may show them.
    for (const auto& p : sorted.images) host.files.admit_dropped(p);
    if (!open.folder.empty()) host.files.admit_dropped(open.folder);
    json request{{"tab", open.tab ? json(*open.tab) : json(nullptr)},
                 {"files", sorted.images},
                 {"others", sorted.others + sorted.folders.size()},
                 {"folder", open.folder},
                 {"notes", open.notes}};
    host.pending_opens.push_back(std::move(request));
    deliver_launches(host);
}

void deliver_launches(Host& host) {
    if (host.pending_opens.empty() || !main_listens(host)) return;
    const std::string main = "main";
    for (const auto& request : host.pending_opens) emit_event(host, app::kOpenFilesEvent, request, &main);
    host.pending_opens.clear();
}

}  // namespace vellumo::host
