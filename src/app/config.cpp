#include "app/config.hpp"

#include <algorithm>
#include <array>

namespace vellumo::app {

namespace {

// Beside each grant: whether this host answers the operation (kLive) or only permits it (kAbsent: the
// host's answer is "The host operation ... is not available"). A reader sees here which operations are live.
struct Grant {
    std::string_view op;
    bool live;
};
constexpr bool kLive = true, kAbsent = false;

// The operations "main" and "preview" may both call.
// clang-format off
constexpr Grant kGranted[] = {
    // application information
    {"app.version", kLive},
    {"app.name", kLive},
    {"app.host_version", kLive},
    {"app.identifier", kLive},
    {"app.bundle_type", kLive},
    {"app.listen", kAbsent},
    {"app.unlisten", kAbsent},
    {"app.supports_multiple_windows", kLive},
    // events
    {"event.listen", kLive},
    {"event.unlisten", kLive},
    {"event.emit", kLive},
    {"event.emit_to", kLive},
    // windows: read-only queries, close, start dragging, toggle maximised
    {"window.title", kLive},
    {"window.theme", kLive},
    {"window.scale_factor", kLive},
    {"window.inner_size", kLive},
    {"window.outer_size", kLive},
    {"window.inner_position", kLive},
    {"window.outer_position", kLive},
    {"window.current_monitor", kAbsent},
    {"window.primary_monitor", kAbsent},
    {"window.available_monitors", kAbsent},
    {"window.monitor_from_point", kAbsent},
    {"window.cursor_position", kAbsent},
    {"window.list", kLive},
    {"window.activity_name", kAbsent},
    {"window.scene_identifier", kAbsent},
    {"window.is_visible", kLive},
    {"window.is_focused", kLive},
    {"window.is_maximized", kLive},
    {"window.is_minimized", kLive},
    {"window.is_fullscreen", kLive},
    {"window.is_decorated", kLive},
    {"window.is_resizable", kLive},
    {"window.is_maximizable", kLive},
    {"window.is_minimizable", kLive},
    {"window.is_closable", kLive},
    {"window.is_enabled", kLive},
    {"window.is_always_on_top", kLive},
    {"window.close", kLive},
    {"window.start_dragging", kLive},
    {"window.toggle_maximize", kLive},
    // web views
    {"webview.create", kLive},
    {"webview.list", kLive},
    {"webview.close", kLive},
    {"webview.position", kLive},
    {"webview.size", kLive},
    {"webview.toggle_devtools", kAbsent},
    // key-value store
    {"store.load", kLive},
    {"store.get", kLive},
    {"store.set", kLive},
    {"store.save", kLive},
    // process (restart: main window only, below)
    {"process.exit", kLive},
    // path and resources: the host's default read operations
    {"path.join", kAbsent},
    {"path.resolve", kAbsent},
    {"path.normalize", kAbsent},
    {"resources.close", kAbsent},
};
// clang-format on

// Operations only the main window may call: it alone runs bulk jobs, and replacing and restarting the program
// belong to it too; the preview window never needs them.
// clang-format off
constexpr Grant kMainOnly[] = {
    {"batch.cancel", kLive},
    {"updater.check", kLive},
    {"updater.download", kAbsent},
    {"updater.install", kAbsent},
    {"updater.download_and_install", kLive},
    {"updater.cancel", kLive},
    {"process.restart", kLive},
    // the preset file: text written to or read from a file the user picks in the dialog
    {"dialog.save_text", kLive},
    {"dialog.open_text", kLive},
};
// clang-format on

template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const Grant (&grants)[N]) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = grants[i].op;
    return names;
}

constexpr auto kGrantedNames = names_of(kGranted);
constexpr auto kMainOnlyNames = names_of(kMainOnly);

}  // namespace

std::span<const std::string_view> granted_operations() {
    return kGrantedNames;
}

std::span<const std::string_view> main_only_operations() {
    return kMainOnlyNames;
}

bool operation_live(std::string_view op) {
    for (const auto& table : {std::span<const Grant>(kGranted), std::span<const Grant>(kMainOnly)})
        for (const Grant& g : table)
            if (g.op == op) return g.live;
    return false;
}

bool operation_allowed(std::string_view label, std::string_view op) {
    if (label == kMainWindow.label && std::ranges::find(kMainOnlyNames, op) != kMainOnlyNames.end())
        return true;
    if (label != "main" && label != "preview") return false;
    return std::ranges::find(kGrantedNames, op) != kGrantedNames.end();
}

}  // namespace vellumo::app
