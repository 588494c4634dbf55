// The page's door: one script message handler with reply ("vellumo") per web view. A message is an object
// {kind: "invoke" | "host", name, args} with `args` as JSON text; the answer is the JSON text {"ok": value}
// or
// {"err": text}. Commands go to the command thread in arrival order; host operations run here on the main
// thread after the permission check for the calling window's label.
#include <string>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "host/state.hpp"

namespace vellumo::host {

namespace {

std::string property_text(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
}

void run_command(Host& host, Window& caller, const std::string& name, std::string args, Reply reply) {
    if (name == "open_file_dialog") {
        // Not on the command thread: the dialog runs on the main loop and the page's call waits for it.
        auto dir = app::decode_open_file_dialog_args(args);
        if (!dir) return reply->reject(dir.error());
        show_open_dialog(host, caller.gtk, *dir, [&host, reply](std::optional<std::string> path) {
            if (path) host.files.admit(*path);
            reply->resolve(path ? json(*path) : json(nullptr));
        });
        return;
    }
    auto call = begin_command(host, caller.label);
    host.commands->post([&host, name, args = std::move(args), reply, call]() mutable {
        app::CommandResult result = app::dispatch(name, args, batch_hooks(host, call));
        if (result.kind == app::CommandResult::Kind::Value) host.files.admit_from_answer(name, result.value);
        // The reply moves to the main thread: it must be answered and released there.
        on_main([&host, call, result = std::move(result), name, reply = std::move(reply)]() mutable {
            end_command(host, call);
            switch (result.kind) {
                case app::CommandResult::Kind::Value:
                    return reply->resolve(result.value);
                case app::CommandResult::Kind::Error:
                    return reply->reject(result.error);
                case app::CommandResult::Kind::NotHandled:
                    return reply->reject("Unknown command: " + name);
            }
        });
    });
}

void run_host_call(Host& host, Window& caller, const std::string& op, const std::string& args_text,
                   Reply reply) {
    bool test_call = op.starts_with("automation.") && host.options.automation &&
                     (caller.label == "main" || caller.label == "preview");
    if (!test_call && !app::operation_allowed(caller.label, op))
        return reply->reject("Not allowed: the window '" + caller.label + "' may not call " + op);
    auto it = host.calls.find(op);
    if (it == host.calls.end()) return reply->reject("The host operation " + op + " is not available");
    json args;
    try {
        args = args_text.empty() ? json::object() : json::parse(args_text);
    } catch (const json::exception& e) {
        return reply->reject("Invalid arguments for " + op + ": " + e.what());
    }
    if (!args.is_object()) return reply->reject("Invalid arguments for " + op + ": expected an object");
    try {
        it->second(caller, args, reply);
    } catch (const json::exception& e) {
        reply->reject("Invalid arguments for " + op + ": " + e.what());
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                    gpointer data) {
    Host& host = the_host();
    auto* window = static_cast<Window*>(data);
    auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
    if (!jsc_value_is_object(value)) {
        reply->reject("Malformed message");
        return TRUE;
    }
    std::string kind = property_text(value, "kind");
    std::string name = property_text(value, "name");
    std::string args = property_text(value, "args");
    if (args.empty()) args = "{}";
    if (kind == "invoke")
        run_command(host, *window, name, std::move(args), reply);
    else if (kind == "host")
        run_host_call(host, *window, name, args, reply);
    else
        reply->reject("Malformed message");
    return TRUE;
}

}  // namespace

void attach_ipc(Host&, Window& window) {
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "vellumo",
                                                                           nullptr);
    g_signal_connect(window.content, "script-message-with-reply-received::vellumo", G_CALLBACK(on_message),
                     &window);
}

}  // namespace vellumo::host
