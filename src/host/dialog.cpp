// The open dialog: GtkFileChooserNative (the desktop's own dialog through the portal where there is one), run
// asynchronously on the main loop.
#include "host/dialog_filter.hpp"
#include "host/state.hpp"

namespace vellumo::host {

namespace {

struct DialogRun {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            // Paths need not be valid text; the page gets them with bad sequences replaced.
            char* text = g_utf8_make_valid(name, -1);
            path = text;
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

void show_open_dialog(Host&, GtkWindow* parent, const std::optional<std::string>& dir,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(kDialogFilterName).c_str());
    for (auto ext : dialog_extensions()) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    gtk_file_chooser_set_filter(chooser, filter);
    if (dir && !dir->empty()) gtk_file_chooser_set_current_folder(chooser, dir->c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    auto* run = new DialogRun{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vellumo::host
