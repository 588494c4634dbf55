// The host's shared state and the pieces the facility files use to reach each other. Main thread only, except
// where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.hpp"
#include "host/command_runner.hpp"
#include "host/host.hpp"
#include "host/local_files.hpp"
#include "host/store.hpp"

namespace vellumo::host {

using nlohmann::json;

// Serialises for the page: non-ASCII escaped, invalid UTF-8 replaced (paths need not be valid text).
std::string to_json_text(const json& value);

struct Window {
    std::string label;
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::set<std::string> listening;  // event names the page listens to
    // Drag state: whether an outside drag is over the view, and a leave waiting to see whether a drop
    // follows.
    bool drag_inside = false;
    guint pending_leave = 0;
    bool drop_pending = false;
    double drop_x = 0, drop_y = 0;
};

// A page request waiting for its answer. Answering is main-thread only; each request is answered once.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    void resolve(const json& value);
    void reject(const std::string& text);
    // An answer's whole text (answer_text.hpp), made already, on any thread.
    void send(const std::string& envelope);

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool done_ = false;
};
using Reply = std::shared_ptr<PendingReply>;

struct WindowRequest {
    std::string label;
    std::string url;  // page path within the app scheme ("/preview") or a full app-scheme URL
    std::string title;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool center = false;
    bool decorated = true;
};

using HostCall = std::function<void(Window& caller, const json& args, Reply reply)>;

struct Host {
    HostOptions options;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows;
    std::map<std::string, HostCall> calls;
    FileAllowList files;                      // shared with the command lanes
    std::unique_ptr<CommandRunner> commands;  // the two command lanes
    std::map<std::string, std::unique_ptr<SettingsStore>> stores;
    std::string data_dir;   // $XDG_DATA_HOME/<identifier>
    std::string cache_dir;  // $XDG_CACHE_HOME/<identifier>
    HostOutcome outcome;
    std::atomic<bool> quitting = false;
    bool automation_view_given = false;
    bool loop_running = false;
    // The session bus connection through which a later start asks this one to show its window.
    GDBusConnection* bus = nullptr;
    guint bus_object = 0;
    // Open-files requests (command line, hand-over) waiting for the main page to listen for them.
    std::vector<json> pending_opens;
};

Host& the_host();

// Runs `fn` on the main thread (at once when already there).
void on_main(std::function<void()> fn);

// Ends the event loop with this outcome.
void quit_host(HostOutcome outcome);

// Registers a scheme the pages load from, served by `handler`, as secure and open to fetches from the pages.
void register_secure_scheme(Host& host, std::string_view scheme, WebKitURISchemeRequestCallback handler);

// Facilities (one file each).
void register_app_scheme(Host& host);                                              // app_scheme.cpp
void register_file_scheme(Host& host);                                             // file_scheme.cpp
void attach_ipc(Host& host, Window& window);                                       // ipc.cpp
Window* create_window(Host& host, const WindowRequest& want, std::string* error);  // windows.cpp
Window* open_main_window(Host& host, std::string* error);                          // windows.cpp
// Brings the main window to the front (opening it again if it was closed); `startup_id` is the launcher's
// startup notification id or activation token when there is one.
void present_main_window(Host& host, const std::string& startup_id);  // windows.cpp
void add_window_calls(Host& host);                                    // windows.cpp
void add_event_calls(Host& host);                                     // events.cpp
void emit_event(Host& host, const std::string& event, const json& payload,
                const std::string* target_label = nullptr);  // events.cpp
void add_store_calls(Host& host);                            // store_calls.cpp
void add_process_calls(Host& host);                          // process.cpp
void add_updater_calls(Host& host);                          // updater.cpp
void stop_updater();                                         // updater.cpp: cancels and joins its threads
// The command lanes, their events sent to the windows from the main thread.
std::unique_ptr<CommandRunner> make_command_runner(Host& host);  // batches.cpp
void add_batch_calls(Host& host);                                // batches.cpp
// One application per session. First: this start is the instance (it keeps the claim until
// release_instance()). Shown: one already runs and brought its window to the front; this start ends.
// Unanswered: one runs but does not answer.
enum class Claim { First, Shown, Unanswered };
Claim claim_instance(Host& host);               // single_instance.cpp
void release_instance(Host& host);              // single_instance.cpp
void attach_drops(Host& host, Window& window);  // drops.cpp
// The command line's tab and paths for the main page, sent once it listens (at once when it does).
bool wants_opening(const LaunchArgs& args);            // launch.cpp
void open_launch(Host& host, const LaunchArgs& args);  // launch.cpp
void deliver_launches(Host& host);                     // launch.cpp
// The one way paths reach a page as a drop: a drag from the file manager, or paths handed to the program.
// Admits them (local_files.hpp) and sends the window the drop event; (x, y) is where they were dropped.
void deliver_paths(Host& host, Window& window, const std::vector<std::string>& paths, double x = 0,
                   double y = 0);  // drops.cpp
void add_drop_calls(Host& host);   // drops.cpp (automation only)
void show_open_dialog(Host& host, GtkWindow* parent, const std::optional<std::string>& dir,
                      std::function<void(std::optional<std::string>)> done);  // dialog.cpp
void add_text_dialog_calls(Host& host);                                       // dialog.cpp
Status reveal_in_file_manager(const std::string& path);                       // explorer.cpp

}  // namespace vellumo::host
