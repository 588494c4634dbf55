#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <future>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "host/answer_text.hpp"
#include "host/assets.hpp"
#include "host/state.hpp"
#include "host/url_codec.hpp"
#include "ops/undo.hpp"
#include "update/version.hpp"

namespace vellumo::host {

namespace {

Host* g_host = nullptr;

// The two commands that need the desktop, for the command lanes' calls through dispatch().
class GtkDesktop final : public app::Desktop {
  public:
    explicit GtkDesktop(Host& host) : host_(host) {}

    std::optional<std::string> open_file_dialog(const std::optional<std::string>& dir) override {
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = answer->get_future();
        on_main([this, dir, answer] {
            GtkWindow* parent = nullptr;
            if (auto it = host_.windows.find("main"); it != host_.windows.end()) parent = it->second->gtk;
            show_open_dialog(host_, parent, dir,
                             [answer](std::optional<std::string> path) { answer->set_value(path); });
        });
        // The main thread may be ending; never wait on a loop that is gone.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (host_.quitting) return std::nullopt;
        auto path = future.get();
        if (path) host_.files.admit_chosen(*path);
        return path;
    }

    Status open_in_explorer(const std::string& path) override {
        auto answer = std::make_shared<std::promise<Status>>();
        auto future = answer->get_future();
        on_main([path, answer] { answer->set_value(reveal_in_file_manager(path)); });
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (host_.quitting) return {};
        return future.get();
    }

  private:
    Host& host_;
};

bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir))
        if (g_str_has_prefix(name, "renderD")) found = true;
    g_dir_close(dir);
    return found;
}

// The window icon: the installed theme icon when there is one, else the page's own icon from the embedded
// files.
void set_window_icon() {
    // The installed theme icon (named by the application id), else the copy built into the program.
    const std::string name(app::kIdentity.identifier);
    gtk_window_set_default_icon_name(name.c_str());
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) return;
    const Asset* icon = find_asset(embedded_assets(), "/icon.png");
    if (!icon || icon->path != "/icon.png") return;
    auto png = decompress(*icon);
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
    g_object_unref(loader);
}

gboolean on_stop_signal(gpointer sig) {
    quit_host({128 + GPOINTER_TO_INT(sig), false});
    return G_SOURCE_CONTINUE;
}

std::string xdg_folder(const char* base) {
    return std::string(base) + "/" + std::string(app::kIdentity.identifier);
}

}  // namespace

Host& the_host() {
    return *g_host;
}

std::string to_json_text(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

void on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void quit_host(HostOutcome outcome) {
    Host& host = the_host();
    host.outcome = outcome;
    host.quitting = true;
    if (host.loop_running) {
        host.loop_running = false;
        gtk_main_quit();
    }
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
    if (!done_) send(err_text("The host dropped this request"));
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
}

void PendingReply::resolve(const json& value) {
    if (done_) return;
    std::string text;
    try {
        text = ok_text(value);
    } catch (const std::exception& e) {
        text = err_text(std::string("Cannot send the answer: ") + e.what());
    }
    send(text);
}

void PendingReply::reject(const std::string& error) {
    if (done_) return;
    send(err_text(error));
}

void PendingReply::send(const std::string& envelope) {
    if (done_) return;
    done_ = true;
    JSCValue* v = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
}

namespace {

// Without a GPU (a virtual display, a bare server) WebKit must render in software; a user's own setting wins.
void render_in_software_without_gpu() {
    if (has_render_node()) return;
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// Before the display is opened: a second start only hands over to the first and ends. Nullopt when this
// start is the first and goes on.
std::optional<HostOutcome> hand_over_to_running_instance(Host& host) {
    switch (claim_instance(host)) {
        case Claim::First:
            return std::nullopt;
        case Claim::Shown:
            return HostOutcome{0, false};
        case Claim::Unanswered:
            std::fprintf(stderr, "vellumo: Vellumo is already running but does not answer; end it first\n");
            return HostOutcome{1, false};
    }
    return std::nullopt;
}

bool open_display() {
    if (gtk_init_check(nullptr, nullptr)) return true;
    std::fprintf(stderr, "vellumo: cannot start the desktop host: no display could be opened%s\n",
                 g_getenv("DISPLAY") ? "" : " (DISPLAY is not set)");
    return false;
}

// Local storage (the preview hand-off) and the web caches live under the application's XDG folders and are
// shared by every window of this context.
void create_web_context(Host& host) {
    host.data_dir = xdg_folder(g_get_user_data_dir());
    host.cache_dir = xdg_folder(g_get_user_cache_dir());
    std::string web_data = host.data_dir + "/webkit";
    std::string web_cache = host.cache_dir + "/webkit";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
    host.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(host.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

// The schemes the pages load from and every host operation they may call.
void add_schemes_and_calls(Host& host) {
    register_app_scheme(host);
    register_file_scheme(host);
    add_window_calls(host);
    add_event_calls(host);
    add_store_calls(host);
    add_process_calls(host);
    add_drop_calls(host);
    add_batch_calls(host);
    add_updater_calls(host);
    add_text_dialog_calls(host);
}

// A WebDriver session drives the main window's own view (handed out once), and is told the program's name
// and version.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(app::kIdentity.name).c_str());
    if (auto v = update::parse_version(app::kIdentity.version))
        webkit_application_info_set_version(info, static_cast<guint64>(v->major),
                                            static_cast<guint64>(v->minor), static_cast<guint64>(v->patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                         Host& h = the_host();
                         auto it = h.windows.find("main");
                         if (!h.automation_view_given && it != h.windows.end()) {
                             h.automation_view_given = true;
                             return it->second->view;
                         }
                         return nullptr;
                     }),
                     nullptr);
}

void allow_automation(Host& host) {
    if (!host.options.automation) return;
    webkit_web_context_set_automation_allowed(host.context, TRUE);
    g_signal_connect(host.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

// Runs the main loop until the last window closes or a signal ends the program. Ending by signal (a logout,
// kill, Ctrl-C in a terminal) goes the same way as closing the window.
void run_main_loop(Host& host) {
    guint signal_sources[] = {
        g_unix_signal_add(SIGTERM, on_stop_signal, GINT_TO_POINTER(SIGTERM)),
        g_unix_signal_add(SIGINT, on_stop_signal, GINT_TO_POINTER(SIGINT)),
        g_unix_signal_add(SIGHUP, on_stop_signal, GINT_TO_POINTER(SIGHUP)),
    };
    host.loop_running = true;
    gtk_main();
    host.loop_running = false;
    host.quitting = true;
    for (guint id : signal_sources) g_source_remove(id);
}

// A start from now on becomes the new instance. Bulk jobs stop; the command lanes then end once the tasks
// in flight have finished their writes, so nothing half-written is left behind.
void shut_down(Host& host) {
    release_instance(host);
    host.commands->cancel_every();
    stop_updater();
    host.commands->stop();
    app::set_desktop(nullptr);
    for (auto& [label, w] : host.windows) g_signal_handlers_disconnect_by_data(w->gtk, w.get());
}

}  // namespace

void register_secure_scheme(Host& host, std::string_view scheme, WebKitURISchemeRequestCallback handler) {
    const std::string name(scheme);
    webkit_web_context_register_uri_scheme(host.context, name.c_str(), handler, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

HostOutcome run_host(const HostOptions& options) {
    render_in_software_without_gpu();
    g_set_prgname("vellumo");
    g_set_application_name(std::string(app::kIdentity.name).c_str());

    Host host;
    g_host = &host;
    host.options = options;
    // Every way out below leaves no pointer to this frame's host behind.
    struct Unset {
        ~Unset() { g_host = nullptr; }
    } unset;
    if (auto handed_over = hand_over_to_running_instance(host)) return *handed_over;
    if (!open_display()) {
        release_instance(host);
        return {1, false};
    }
    create_web_context(host);
    set_window_icon();
    add_schemes_and_calls(host);

    host.commands = make_command_runner(host);
    // A batch a crash cut short is completed before any batch of this run touches the same files.
    host.commands->run_before_batches([] { recover_interrupted_batches(); });
    GtkDesktop desktop(host);
    app::set_desktop(&desktop);
    allow_automation(host);

    std::string error;
    if (!open_main_window(host, &error)) {
        std::fprintf(stderr, "vellumo: cannot open the main window: %s\n", error.c_str());
        app::set_desktop(nullptr);
        host.commands->stop();
        release_instance(host);
        return {1, false};
    }
    open_launch(host, options.launch);
    run_main_loop(host);
    shut_down(host);
    return host.outcome;
}

}  // namespace vellumo::host
