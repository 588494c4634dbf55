// Reveal in the file manager: a file through org.freedesktop.FileManager1.ShowItems (selected in its folder),
// falling back to its folder in the default file manager; anything else straight to the default file manager.
// Nothing is waited for and no shell is involved.
#include <gio/gio.h>
#include <sys/stat.h>

#include "host/state.hpp"

namespace vellumo::host {

namespace {

Status open_with_default(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok) return {};
    std::string text = error ? error->message : "The file manager could not be started";
    if (error) g_error_free(error);
    return fail(text);
}

std::string parent_of(const std::string& path) {
    char* dir = g_path_get_dirname(path.c_str());
    std::string out = dir;
    g_free(dir);
    return out;
}

}  // namespace

Status reveal_in_file_manager(const std::string& path) {
    struct stat st {};
    bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) return open_with_default(path);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return open_with_default(parent_of(path));
    }
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    const char* uris[] = {uri, nullptr};
    auto* folder = new std::string(parent_of(path));
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            GError* err = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
            if (answer) {
                g_variant_unref(answer);
                return;
            }
            g_error_free(err);
            // No file manager serves the interface: show the folder instead (its failure has nobody to go
            // to).
            (void)open_with_default(*folder);
        },
        folder);
    g_free(uri);
    g_object_unref(bus);
    return {};
}

}  // namespace vellumo::host
