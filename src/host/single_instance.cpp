// One application per session. The first start owns the application's name on the D-Bus session bus and
// answers org.freedesktop.Application.Activate (the interface GLib's applications speak) by bringing its main
// window to the front; a later start finds the name taken, asks the owner to activate, and ends. A later
// start's command line travels in the call's platform data ("vellumo-tab", "vellumo-paths" with absolute
// paths, "vellumo-notes"), so fifty files from one file-manager selection land in the one window. The owner
// gives the name up as soon as its event loop ends, so a start while it finishes its last writes, or a
// restart, is not turned away.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/config.hpp"
#include "host/state.hpp"

namespace vellumo::host {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

// "app.vellumo.Vellumo" -> "/app/vellumo/Vellumo"
std::string object_path() {
    std::string path = "/" + std::string(app::kIdentity.identifier);
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

// The launcher's startup notification id or activation token, for the instance whose window will show. Read
// before the display is opened (GTK takes it out of the environment then).
std::string launcher_startup_id() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* v = g_getenv(name); v && *v) return v;
    return {};
}

void add_strings(GVariantBuilder* data, const char* key, const std::vector<std::string>& values) {
    if (values.empty()) return;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& v : values) g_variant_builder_add(&list, "s", v.c_str());
    g_variant_builder_add(data, "{sv}", key, g_variant_builder_end(&list));
}

std::vector<std::string> strings_of(GVariant* data, const char* key) {
    std::vector<std::string> out;
    GVariant* list = g_variant_lookup_value(data, key, G_VARIANT_TYPE("as"));
    if (!list) return out;
    gsize n = 0;
    const gchar** items = g_variant_get_strv(list, &n);
    out.assign(items, items + n);
    g_free(items);
    g_variant_unref(list);
    return out;
}

// What a later start was asked to open. Its tab is checked again: the bus is shared by the whole session.
LaunchArgs handed_launch(GVariant* data) {
    LaunchArgs args;
    const char* tab = nullptr;
    if (g_variant_lookup(data, "vellumo-tab", "&s", &tab) &&
        std::ranges::find(kLaunchTabs, std::string_view(tab)) != std::end(kLaunchTabs))
        args.tab = tab;
    for (auto& p : strings_of(data, "vellumo-paths"))
        if (p.starts_with('/')) args.paths.push_back(std::move(p));
    args.notes = strings_of(data, "vellumo-notes");
    return args;
}

// Whether the caller runs as our user: only then may its paths become files the window shows.
bool caller_is_us(GDBusMethodInvocation* invocation) {
    GVariant* r = g_dbus_connection_call_sync(
        g_dbus_method_invocation_get_connection(invocation), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixUser",
        g_variant_new("(s)", g_dbus_method_invocation_get_sender(invocation)), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    guint32 uid = 0;
    g_variant_get(r, "(u)", &uid);
    g_variant_unref(r);
    return uid == ::getuid();
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Activate") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "Unknown method %s", method);
        return;
    }
    GVariant* data = g_variant_get_child_value(params, 0);
    const char* id = nullptr;
    if (!g_variant_lookup(data, "activation-token", "&s", &id))
        g_variant_lookup(data, "desktop-startup-id", "&s", &id);
    const std::string startup_id = id ? id : "";
    const LaunchArgs launch = caller_is_us(invocation) ? handed_launch(data) : LaunchArgs{};
    g_variant_unref(data);
    Host& host = the_host();
    if (!host.quitting) {
        present_main_window(host, startup_id);
        open_launch(host, launch);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

enum class NameRequest { Owned, Taken, NoAnswer };

NameRequest request_name(GDBusConnection* bus, const char* name) {
    constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1, kAlreadyOwner = 4;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return NameRequest::NoAnswer;
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    return code == kPrimaryOwner || code == kAlreadyOwner ? NameRequest::Owned : NameRequest::Taken;
}

enum class Activation { Shown, OwnerGone, NoAnswer };

Activation activate_owner(GDBusConnection* bus, const char* name, const std::string& path,
                          const LaunchArgs& launch) {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    if (const std::string id = launcher_startup_id(); !id.empty()) {
        g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(id.c_str()));
        g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(id.c_str()));
    }
    if (launch.tab)
        g_variant_builder_add(&data, "{sv}", "vellumo-tab", g_variant_new_string(launch.tab->c_str()));
    add_strings(&data, "vellumo-paths", launch.paths);
    add_strings(&data, "vellumo-notes", launch.notes);
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, name, path.c_str(), kInterface, "Activate",
                                              g_variant_new("(a{sv})", &data), nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (r) {
        g_variant_unref(r);
        return Activation::Shown;
    }
    // The owner left between our request and our call (it was ending): the name is free to take now.
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    return gone ? Activation::OwnerGone : Activation::NoAnswer;
}

void drop_bus(GDBusConnection* bus, guint object) {
    if (object) g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
}

}  // namespace

Claim claim_instance(Host& host) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return Claim::First;  // no session bus: no session to share

    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    const std::string path = object_path();
    // Ready before the name is ours, so a later start never finds the name without the object behind it.
    const guint object = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable,
                                                           nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);

    const std::string name(app::kIdentity.identifier);
    // An owner on its way out frees the name within moments; give it a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        switch (request_name(bus, name.c_str())) {
            case NameRequest::Owned:
                host.bus = bus;
                host.bus_object = object;
                return Claim::First;
            case NameRequest::NoAnswer:
                drop_bus(bus, object);  // a bus that does not answer: start on our own
                return Claim::First;
            case NameRequest::Taken:
                break;
        }
        switch (activate_owner(bus, name.c_str(), path, host.options.launch)) {
            case Activation::Shown:
                drop_bus(bus, object);
                return Claim::Shown;
            case Activation::NoAnswer:
                drop_bus(bus, object);
                return Claim::Unanswered;
            case Activation::OwnerGone:
                g_usleep(100 * 1000);
                break;
        }
    }
    drop_bus(bus, object);
    return Claim::Unanswered;
}

void release_instance(Host& host) {
    if (!host.bus) return;
    GVariant* r = g_dbus_connection_call_sync(
        host.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(app::kIdentity.identifier).c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    drop_bus(host.bus, host.bus_object);
    host.bus = nullptr;
    host.bus_object = 0;
}

}  // namespace vellumo::host
