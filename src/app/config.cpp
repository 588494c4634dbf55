#include "app/config.hpp"

#include <algorithm>
#include <iterator>

namespace vellumo::app {

namespace {

// One entry per operation; a name the host does not implement is simply never reached.
// clang-format off
constexpr std::string_view kGranted[] = {
    // application information
    "app.version", "app.name", "app.host_version", "app.identifier", "app.bundle_type", "app.listen",
    "app.unlisten", "app.supports_multiple_windows",
    // events
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    // windows: read-only queries, close, start dragging, toggle maximised
    "window.title", "window.theme", "window.scale_factor", "window.inner_size", "window.outer_size",
    "window.inner_position", "window.outer_position", "window.current_monitor", "window.primary_monitor",
    "window.available_monitors", "window.monitor_from_point", "window.cursor_position", "window.list",
    "window.activity_name", "window.scene_identifier", "window.is_visible", "window.is_focused",
    "window.is_maximized", "window.is_minimized", "window.is_fullscreen", "window.is_decorated",
    "window.is_resizable", "window.is_maximizable", "window.is_minimizable", "window.is_closable",
    "window.is_enabled", "window.is_always_on_top", "window.close", "window.start_dragging",
    "window.toggle_maximize",
    // web views
    "webview.create", "webview.list", "webview.close", "webview.position", "webview.size",
    "webview.toggle_devtools",
    // key-value store
    "store.load", "store.get", "store.set", "store.save",
    // process (restart: main window only, below)
    "process.exit",
    // path and resources: the host's default read operations
    "path.join", "path.resolve", "path.normalize", "resources.close",
};
// clang-format on

// Operations only the main window may call: it alone runs bulk jobs, and replacing and restarting the program
// belong to it too; the preview window never needs them.
constexpr std::string_view kMainOnly[] = {
    "batch.cancel", "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    "process.restart",
};

}  // namespace

std::span<const std::string_view> granted_operations() {
    return kGranted;
}

std::span<const std::string_view> main_only_operations() {
    return kMainOnly;
}

bool operation_allowed(std::string_view label, std::string_view op) {
    if (label == kMainWindow.label && std::ranges::find(kMainOnly, op) != std::end(kMainOnly)) return true;
    if (label != "main" && label != "preview") return false;
    return std::ranges::find(kGranted, op) != std::end(kGranted);
}

}  // namespace vellumo::app
