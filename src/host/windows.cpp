// Windows by label: each is a GtkWindow holding one web view on the app scheme. Also the page's window and
// web-view operations.
#include <algorithm>
#include <string>
#include <utility>

#include "app/config.hpp"
#include "host/call_args.hpp"
#include "host/state.hpp"
#include "host/url_codec.hpp"

namespace vellumo::host {

namespace {

// The largest side a page may ask for: X11 window sides are 16-bit, and no screen comes near this.
constexpr int kMaxWindowSide = 16384;

std::string bootstrap_script(const std::string& label) {
    // The page's host module finds its window label here and takes over event delivery (`sink`); events that
    // arrive before the module has loaded wait in `queue`.
    json info = {{"label", label}};
    return "(() => { if (window.__vellumo) return; const info = " + to_json_text(info) +
           "; const queue = []; window.__vellumo = Object.seal({ label: info.label, queue, sink: null, "
           "deliver(e) { if (this.sink) this.sink(e); else queue.push(e); } }); })();";
}

// Navigation stays inside the app scheme; new windows only through the host's own operation.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        std::string origin(kAppOrigin);
        bool inside = u == origin || u.starts_with(origin + "/") || u.starts_with(origin + "?") ||
                      u.starts_with(origin + "#") || u == "about:blank";
        if (!inside) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    Host& host = the_host();
    auto* window = static_cast<Window*>(data);
    std::string label = window->label;
    // Its jobs' reports have nowhere to go and closing the window means stop: cancel what it started.
    host.commands->cancel_every(&label);
    if (window->pending_leave) g_source_remove(window->pending_leave);
    auto it = host.windows.find(label);
    if (it != host.windows.end() && it->second.get() == window) {
        g_object_unref(window->content);
        host.windows.erase(it);
    }
    emit_event(host, app::kWindowDestroyedEvent, json{{"label", label}});
    if (host.windows.empty()) quit_host({0, false});
}

// Destroys a window from the loop, not from inside the call that asked for it; safe if it is already gone.
void destroy_later(GtkWindow* window) {
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* widget = GTK_WIDGET(p);
            if (!gtk_widget_in_destruction(widget)) gtk_widget_destroy(widget);
            g_object_unref(widget);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(window));
}

json size_json(int w, int h) {
    return json{{"width", w}, {"height", h}};
}

Window* find_window(Host& host, const std::string& label) {
    auto it = host.windows.find(label);
    return it == host.windows.end() ? nullptr : it->second.get();
}

// The page's address inside the app's origin ("/index.html" and "index.html" alike); empty for anything else.
std::string window_url(const WindowRequest& want) {
    std::string url = want.url.starts_with(std::string(kAppScheme) + ":")
                          ? want.url
                          : std::string(kAppOrigin) + (want.url.starts_with('/') ? "" : "/") + want.url;
    if (app_url_path(url).empty() || !url.starts_with(std::string(kAppOrigin) + "/")) return {};
    return url;
}

// Locked-down settings: no developer tools (unless built with them), no pop-ups, no file access; local
// storage on for the preview hand-off.
WebKitSettings* view_settings() {
    WebKitSettings* settings = webkit_settings_new();
#ifdef VELLUMO_DEVTOOLS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    return settings;
}

// The web view with the bridge script injected before any of the page's own.
void make_web_view(Host& host, Window& window) {
    window.content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bootstrap_script(window.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = view_settings();
    window.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "user-content-manager", window.content, "settings",
        settings, "is-controlled-by-automation", host.options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
}

// A size no larger than the screen's work area (the primary monitor's, else the first's): a window asked for
// beyond it would open with its edges, and the controls there, off the screen.
std::pair<int, int> fit_screen(int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {width, height};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return {width, height};
    return {std::min(width, area.width), std::min(height, area.height)};
}

// The top-level window around the view: title, start size (within the screen), resizing, decoration, place.
void make_toplevel(const WindowRequest& want, Window& window) {
    window.gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window.gtk, want.title.c_str());
    const auto [width, height] = fit_screen(want.width, want.height);
    gtk_window_set_default_size(window.gtk, width, height);
    gtk_window_set_resizable(window.gtk, want.resizable);
    gtk_window_set_decorated(window.gtk, want.decorated);
    gtk_window_set_role(window.gtk, want.label.c_str());
    if (want.center) gtk_window_set_position(window.gtk, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window.gtk), GTK_WIDGET(window.view));
}

// Calls, drops, navigation rules and clean-up on close; the view refuses to open windows of its own.
void connect_window(Host& host, Window& w) {
    attach_ipc(host, w);
    attach_drops(host, w);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(
        w.view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
        &w);
    g_signal_connect(w.gtk, "destroy", G_CALLBACK(on_destroy), &w);
}

}  // namespace

Window* create_window(Host& host, const WindowRequest& want, std::string* error) {
    if (want.label.empty()) {
        *error = "A window needs a label";
        return nullptr;
    }
    if (host.windows.contains(want.label)) {
        *error = "A window labelled '" + want.label + "' already exists";
        return nullptr;
    }
    const std::string url = window_url(want);
    if (url.empty()) {
        *error = "A window can only show the app's own pages";
        return nullptr;
    }

    auto window = std::make_unique<Window>();
    window->label = want.label;
    make_web_view(host, *window);
    make_toplevel(want, *window);
    Window* w = window.get();
    host.windows.emplace(want.label, std::move(window));
    connect_window(host, *w);
    webkit_web_view_load_uri(w->view, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(w->gtk));
    gtk_window_present(w->gtk);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return w;
}

Window* open_main_window(Host& host, std::string* error) {
    WindowRequest want;
    want.label = std::string(app::kMainWindow.label);
    want.url = std::string(app::kMainWindow.page);
    want.title = std::string(app::kMainWindow.title);
    want.width = app::kMainWindow.width;
    want.height = app::kMainWindow.height;
    want.resizable = app::kMainWindow.resizable;
    want.decorated = app::kMainWindow.decorated;
    want.center = app::kMainWindow.center;
    Window* w = create_window(host, want, error);
    // Start-up hook: enlarge the main window once it exists; a refusal is not reported.
    if (w) {
        const auto [width, height] = fit_screen(app::kStartWidth, app::kStartHeight);
        gtk_window_resize(w->gtk, width, height);
    }
    return w;
}

void present_main_window(Host& host, const std::string& startup_id) {
    Window* w = find_window(host, std::string(app::kMainWindow.label));
    if (!w) {
        std::string error;
        w = open_main_window(host, &error);
        if (!w) return;
    }
    // With the launcher's id the window manager sees a user's request and lets the window take the focus.
    if (!startup_id.empty()) gtk_window_set_startup_id(w->gtk, startup_id.c_str());
    gtk_window_present(w->gtk);
}

namespace {

// Sizes, places, scale, theme and the open windows' labels.
void add_window_queries(Host& host) {
    auto& c = host.calls;
    c["window.title"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_window_get_title(w.gtk) ?: "");
    };
    c["window.inner_size"] = [](Window& w, const json&, Reply r) {
        r->resolve(size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w.view)),
                             gtk_widget_get_allocated_height(GTK_WIDGET(w.view))));
    };
    c["window.outer_size"] = [](Window& w, const json&, Reply r) {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk));
        GdkRectangle rect{0, 0, 0, 0};
        if (g) gdk_window_get_frame_extents(g, &rect);
        r->resolve(size_json(rect.width, rect.height));
    };
    c["window.inner_position"] = [](Window& w, const json&, Reply r) {
        int x = 0, y = 0;
        if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk))) gdk_window_get_origin(g, &x, &y);
        r->resolve(json{{"x", x}, {"y", y}});
    };
    c["window.outer_position"] = [](Window& w, const json&, Reply r) {
        GdkRectangle rect{0, 0, 0, 0};
        if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk))) gdk_window_get_frame_extents(g, &rect);
        r->resolve(json{{"x", rect.x}, {"y", rect.y}});
    };
    c["window.scale_factor"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk)));
    };
    c["window.theme"] = [](Window&, const json&, Reply r) {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        r->resolve(dark ? "dark" : "light");
    };
    c["window.list"] = [&host](Window&, const json&, Reply r) {
        json labels = json::array();
        for (const auto& [label, _] : host.windows) labels.push_back(label);
        r->resolve(labels);
    };
}

// The yes-or-no questions about a window's state.
void add_window_state_flags(Host& host) {
    auto& c = host.calls;
    auto state_flag = [](GdkWindowState flag) {
        return [flag](Window& w, const json&, Reply r) {
            GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk));
            r->resolve(g && (gdk_window_get_state(g) & flag) != 0);
        };
    };
    c["window.is_maximized"] = state_flag(GDK_WINDOW_STATE_MAXIMIZED);
    c["window.is_minimized"] = state_flag(GDK_WINDOW_STATE_ICONIFIED);
    c["window.is_fullscreen"] = state_flag(GDK_WINDOW_STATE_FULLSCREEN);
    c["window.is_always_on_top"] = state_flag(GDK_WINDOW_STATE_ABOVE);
    c["window.is_visible"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_widget_is_visible(GTK_WIDGET(w.gtk)) != 0);
    };
    c["window.is_focused"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_window_is_active(w.gtk) != 0);
    };
    c["window.is_decorated"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_window_get_decorated(w.gtk) != 0);
    };
    c["window.is_resizable"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_window_get_resizable(w.gtk) != 0);
    };
    c["window.is_maximizable"] = c["window.is_resizable"];
    c["window.is_minimizable"] = [](Window&, const json&, Reply r) { r->resolve(true); };
    c["window.is_closable"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_window_get_deletable(w.gtk) != 0);
    };
    c["window.is_enabled"] = [](Window& w, const json&, Reply r) {
        r->resolve(gtk_widget_is_sensitive(GTK_WIDGET(w.gtk)) != 0);
    };
}

// What a page may do to its own window: close it, maximise it, drag it by a custom title bar.
void add_window_actions(Host& host) {
    auto& c = host.calls;
    c["window.close"] = [](Window& w, const json&, Reply r) {
        // Answer first: the page goes away with its window.
        r->resolve(nullptr);
        destroy_later(w.gtk);
    };
    c["window.toggle_maximize"] = [](Window& w, const json&, Reply r) {
        if (gtk_window_is_maximized(w.gtk))
            gtk_window_unmaximize(w.gtk);
        else
            gtk_window_maximize(w.gtk);
        r->resolve(nullptr);
    };
    c["window.start_dragging"] = [](Window& w, const json&, Reply r) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(w.gtk, 1, x, y, GDK_CURRENT_TIME);
        }
        r->resolve(nullptr);
    };
}

// Opening and closing windows by label; the list, size and place of a web view are its window's.
void add_webview_calls(Host& host) {
    auto& c = host.calls;
    c["webview.create"] = [&host](Window&, const json& a, Reply r) {
        WindowRequest want;
        want.label = a.at("label").get<std::string>();
        // Only the host opens the main window: a page that named its window "main" after the first one
        // closed would gain the updater and restart grants.
        if (want.label == app::kMainWindow.label)
            return r->reject("The label '" + want.label + "' belongs to the main window");
        want.url = a.value("url", std::string("/"));
        want.title = a.value("title", std::string(app::kIdentity.name));
        auto width = int_member(a, "width", 800, 1, kMaxWindowSide);
        if (!width) return r->reject("Invalid arguments for webview.create: " + width.error());
        auto height = int_member(a, "height", 600, 1, kMaxWindowSide);
        if (!height) return r->reject("Invalid arguments for webview.create: " + height.error());
        want.width = *width;
        want.height = *height;
        want.resizable = a.value("resizable", true);
        want.center = a.value("center", false);
        std::string error;
        if (!create_window(host, want, &error)) return r->reject(error);
        r->resolve(nullptr);
    };
    c["webview.list"] = c["window.list"];
    c["webview.close"] = [&host](Window& caller, const json& a, Reply r) {
        std::string label = a.value("label", caller.label);
        Window* w = find_window(host, label);
        if (!w) return r->reject("No window labelled '" + label + "'");
        r->resolve(nullptr);
        destroy_later(w->gtk);
    };
    c["webview.size"] = c["window.inner_size"];
    c["webview.position"] = c["window.inner_position"];
}

}  // namespace

void add_window_calls(Host& host) {
    add_window_queries(host);
    add_window_state_flags(host);
    add_window_actions(host);
    add_webview_calls(host);
}

}  // namespace vellumo::host
