// Files dragged in from the file manager reach the page as events (app/events.hpp): drag enter, over, leave
// and drop (the images and folders among the paths, in the order given, and a count of the rest). Our
// handlers run before WebKit's, and for an outside file drag they stop it there, so WebKit never navigates to
// a dropped file. GTK sends a leave just before every drop; that leave is held back briefly and dropped when
// the drop follows.
#include "app/config.hpp"
#include "host/drop_paths.hpp"
#include "host/state.hpp"

namespace vellumo::host {

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// An outside file drag: offers a URI list and does not come from one of our own widgets.
bool is_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

void emit_to(Host& host, Window& w, const char* event, const json& payload) {
    emit_event(host, event, payload, &w.label);
}

json position(double x, double y) {
    return json{{"x", x}, {"y", y}};
}

// The steps shared by the GTK signals and the automation helper below.
void drag_moved(Host& host, Window& w, double x, double y) {
    if (w.pending_leave) {
        g_source_remove(w.pending_leave);
        w.pending_leave = 0;
    }
    if (!w.drag_inside) {
        w.drag_inside = true;
        emit_to(host, w, app::kDragEnterEvent, json{{"paths", json::array()}, {"position", position(x, y)}});
    }
    emit_to(host, w, app::kDragOverEvent, json{{"position", position(x, y)}});
}

void drag_left(Host&, Window& w) {
    if (!w.drag_inside || w.pending_leave) return;
    w.pending_leave = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* win = static_cast<Window*>(data);
            win->pending_leave = 0;
            win->drag_inside = false;
            emit_to(the_host(), *win, app::kDragLeaveEvent, json::object());
            return G_SOURCE_REMOVE;
        },
        &w);
}

void dropped(Host& host, Window& w, const std::vector<std::string>& paths, double x, double y) {
    if (w.pending_leave) {
        g_source_remove(w.pending_leave);
        w.pending_leave = 0;
    }
    w.drag_inside = false;
    deliver_paths(host, w, paths, x, y);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    drag_moved(the_host(), *static_cast<Window*>(data), x, y);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!is_file_drag(context) || !w->drag_inside) return;
    drag_left(the_host(), *w);
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(context)) return FALSE;
    auto* w = static_cast<Window*>(data);
    w->drop_pending = true;
    w->drop_x = x;
    w->drop_y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->drop_pending || !is_file_drag(context)) return;
    w->drop_pending = false;
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        std::string list;
        for (gchar** u = uris; *u; ++u) list += std::string(*u) + "\r\n";
        g_strfreev(uris);
        paths = paths_from_uri_list(list);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    dropped(the_host(), *w, paths, w->drop_x, w->drop_y);
}

}  // namespace

void deliver_paths(Host& host, Window& w, const std::vector<std::string>& paths, double x, double y) {
    for (const auto& p : paths) host.files.admit_dropped(p);
    // The page gets the paths sorted by the format table, so the open dialog, the folder listing and drops
    // take the same types; a folder loads as "All in the Folder" would, and the rest is only counted for the
    // status.
    const DroppedPaths sorted = sort_dropped(paths);
    emit_to(host, w, app::kDragDropEvent,
            json{{"paths", sorted.images},
                 {"folders", sorted.folders},
                 {"others", sorted.others},
                 {"position", position(x, y)}});
}

void attach_drops(Host&, Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &w);
}

void add_drop_calls(Host& host) {
    if (!host.options.automation) return;
    // For the end-to-end tests only (started with --automation): plays a file drag of a text/uri-list over
    // the calling window through the same steps as a real one: enter, over, leave, drop.
    host.calls["automation.simulate_drop"] = [&host](Window& w, const json& a, Reply r) {
        auto paths = paths_from_uri_list(a.at("uriList").get<std::string>());
        double x = a.value("x", 10.0), y = a.value("y", 10.0);
        drag_moved(host, w, x, y);
        drag_moved(host, w, x + 1, y + 1);
        drag_left(host, w);
        dropped(host, w, paths, x + 1, y + 1);
        r->resolve(paths.size());
    };
    // The granted operations whose mark in the permission table disagrees with what this host registered:
    // marked live but not answered, or answered but marked absent. Empty when the table tells the truth.
    host.calls["automation.grants_out_of_step"] = [&host](Window&, const json&, Reply r) {
        json out = json::array();
        for (const auto& names : {app::granted_operations(), app::main_only_operations()})
            for (std::string_view op : names)
                if (app::operation_live(op) != host.calls.contains(std::string(op))) out.push_back(op);
        r->resolve(out);
    };
}

}  // namespace vellumo::host
