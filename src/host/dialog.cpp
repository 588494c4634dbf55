// The open dialog: GtkFileChooserNative (the desktop's own dialog through the portal where there is one), run
// asynchronously on the main loop. Also the text-file dialogs of the preset file: the page hands over the
// text or takes it back, and only the user, in the dialog, names the path.
#include <span>
#include <string_view>

#include "host/dialog_filter.hpp"
#include "host/state.hpp"
#include "host/text_files.hpp"
#include "imaging/paths.hpp"

namespace vellumo::host {

namespace {

struct DialogRun {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> done;
    bool raw = false;  // the path as the file system has it, for a file the host itself reads or writes
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            // Paths need not be valid text; the page gets them with bad sequences replaced.
            char* text = run->raw ? nullptr : g_utf8_make_valid(name, -1);
            path = text ? text : name;
            g_free(text);
            g_free(name);
        }
    }
    auto done = std::move(run->done);
    g_object_unref(run->dialog);
    delete run;
    done(path);
}

}  // namespace

namespace {

GtkFileChooserNative* new_chooser(const std::string& title, GtkWindow* parent, GtkFileChooserAction action,
                                  const char* accept) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, accept, "_Cancel");
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    return dialog;
}

// The dialog's one filter, chosen: `name`, over files with any of `extensions` in any letter case.
void set_only_filter(GtkFileChooser* chooser, std::string_view name,
                     std::span<const std::string_view> extensions) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(name).c_str());
    for (auto ext : extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    gtk_file_chooser_set_filter(chooser, filter);
}

void add_json_filter(GtkFileChooser* chooser) {
    constexpr std::string_view kJson[] = {"json"};
    set_only_filter(chooser, "Preset files", kJson);
}

// Shows the dialog; `done` gets the chosen path (as the file system has it with `raw`, else as text).
void run_chooser(GtkFileChooserNative* dialog, std::function<void(std::optional<std::string>)> done,
                 bool raw = true) {
    auto* run = new DialogRun{dialog, std::move(done), raw};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A title and a file name from the page, kept to a sane length; a name never carries a folder.
std::string short_text(const json& args, const char* key, const char* fallback) {
    auto it = args.find(key);
    std::string s = it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
    if (s.size() > 200) s.resize(200);
    return s;
}

}  // namespace

// dialog.save_text {title, suggested_name, text} → the path written, or null when cancelled.
// dialog.open_text {title} → {path, text}, or null when cancelled.
void add_text_dialog_calls(Host& host) {
    host.calls["dialog.save_text"] = [](Window& caller, const json& a, Reply r) {
        if (!a.contains("text") || !a.at("text").is_string())
            return r->reject("Invalid arguments: text must be a string");
        std::string name = short_text(a, "suggested_name", "presets.json");
        if (name.find('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);
        GtkFileChooserNative* dialog =
            new_chooser(short_text(a, "title", "Save"), caller.gtk, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
        add_json_filter(GTK_FILE_CHOOSER(dialog));
        run_chooser(dialog, [r, text = a.at("text").get<std::string>()](std::optional<std::string> path) {
            if (!path) return r->resolve(nullptr);
            if (auto written = write_text_file(*path, text); !written) return r->reject(written.error());
            r->resolve(utf8_lossy(*path));
        });
    };
    host.calls["dialog.open_text"] = [](Window& caller, const json& a, Reply r) {
        GtkFileChooserNative* dialog =
            new_chooser(short_text(a, "title", "Open"), caller.gtk, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
        add_json_filter(GTK_FILE_CHOOSER(dialog));
        run_chooser(dialog, [r](std::optional<std::string> path) {
            if (!path) return r->resolve(nullptr);
            auto text = read_text_file(*path);
            if (!text) return r->reject(text.error());
            r->resolve(json{{"path", utf8_lossy(*path)}, {"text", *text}});
        });
    };
}

void show_open_dialog(Host&, GtkWindow* parent, const std::optional<std::string>& dir,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog = new_chooser("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    set_only_filter(chooser, kDialogFilterName, dialog_extensions());
    if (dir && !dir->empty()) gtk_file_chooser_set_current_folder(chooser, dir->c_str());
    run_chooser(dialog, std::move(done), false);
}

}  // namespace vellumo::host
