// The application's compiled-in configuration: identity, the main window, and which host operations each
// window may call.
#pragma once

#include <span>
#include <string_view>

namespace vellumo::app {

struct Identity {
    std::string_view name;
    std::string_view version;
    std::string_view description;
    std::string_view identifier;
};

// The version comes from the build (CMake: VELLUMO_VERSION); the update check compares against it.
inline constexpr Identity kIdentity{"Vellumo", VELLUMO_VERSION_TEXT, "Vellumo - Desktop Image Processing App",
                                    "app.vellumo.Vellumo"};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view page;  // path within the app scheme
    int width;              // inner size, logical pixels
    int height;
    bool resizable;
    bool decorated;
    bool center;
};

inline constexpr WindowConfig kMainWindow{"main", "Vellumo", "/index.html", 800, 500, true, true, false};
// What the start-up hook enlarges the main window to.
inline constexpr int kStartWidth = 1400;
inline constexpr int kStartHeight = 620;

// The host operations the page may call from the windows labelled "main" and "preview" (they share one set).
// "main" may also call the operations of main_only_operations(). Any other label may call none. The program's
// own commands are not subject to this table.
std::span<const std::string_view> granted_operations();

// The operations only the window labelled "main" may call: the updater's (check, download, install, download
// and install) and the process restart.
std::span<const std::string_view> main_only_operations();

// Whether the window labelled `label` may call host operation `op` ("store.get", "webview.create", ...).
bool operation_allowed(std::string_view label, std::string_view op);

// Whether the table marks `op` as one the host answers (false for an operation it does not grant). The host
// checks its registered operations against these marks in its automation mode.
bool operation_live(std::string_view op);

}  // namespace vellumo::app
