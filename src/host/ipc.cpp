// The page's door: one script message handler with reply ("vellumo") per web view. A message is an object
// {kind: "invoke" | "host", name, args, batch?} with `args` as JSON text; the answer is the JSON text
// {"ok": value} or {"err": text}. Commands go to the command lanes (CommandRunner), a command that writes
// files under the batch id the page chose in `batch`; host operations run here on the main thread after the
// permission check for the calling window's label.
#include <string>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "host/answer_text.hpp"
#include "host/call_args.hpp"
#include "host/state.hpp"

namespace vellumo::host {

namespace {

// A string member of the message, whole: read as bytes so a NUL inside it is seen rather than ending the text
// early ("get_image_info\0x" must not run get_image_info). Such a member is refused; a missing or non-string
// member reads as "".
Result<std::string> property_text(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
        if (GBytes* bytes = jsc_value_to_string_as_bytes(v)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            if (data) out.assign(data, size);
            g_bytes_unref(bytes);
        }
    }
    if (v) g_object_unref(v);
    if (out.find('\0') != std::string::npos)
        return fail(std::string("Malformed message: the ") + name + " holds a NUL character");
    return out;
}

// Answers a page request from whichever thread the command ends on: the answer's text is made on that thread
// (a preview's is megabytes), and the reply is answered and released on the main thread only.
void answer_on_main(Reply reply, std::string_view name, const app::CommandResult& result) {
    on_main([reply = std::move(reply), text = answer_text(result, name)] { reply->send(text); });
}

void run_command(Host& host, Window& caller, const std::string& name, std::string args, std::string batch,
                 Reply reply) {
    if (name == app::kOpenFileDialog) {
        // Not on a command lane: the dialog runs on the main loop and the page's call waits for it.
        auto dir = app::decode_open_file_dialog_args(args);
        if (!dir) return reply->reject(dir.error());
        show_open_dialog(host, caller.gtk, *dir, [&host, reply](std::optional<std::string> path) {
            if (path) host.files.admit_chosen(*path);
            reply->resolve(path ? json(*path) : json(nullptr));
        });
        return;
    }
    auto done = [&host, name, args, reply = std::move(reply)](app::CommandResult result) mutable {
        if (result.kind == app::CommandResult::Kind::Value)
            host.files.admit_from_command(name, args, result.value);
        answer_on_main(std::move(reply), name, result);
    };
    host.commands->submit({caller.label, name, std::move(args), std::move(batch)}, std::move(done));
}

void run_host_call(Host& host, Window& caller, const std::string& op, const std::string& args_text,
                   Reply reply) {
    bool test_call = op.starts_with("automation.") && host.options.automation &&
                     (caller.label == "main" || caller.label == "preview");
    if (!test_call && !app::operation_allowed(caller.label, op))
        return reply->reject("Not allowed: the window '" + caller.label + "' may not call " + op);
    auto it = host.calls.find(op);
    if (it == host.calls.end()) return reply->reject("The host operation " + op + " is not available");
    // Checked on the text, before the parser builds anything that later code would copy or write recursively.
    if (json_nesting_exceeds(args_text, kMaxJsonDepth))
        return reply->reject("Invalid arguments for " + op + ": values may nest at most " +
                             std::to_string(kMaxJsonDepth) + " levels deep");
    json args;
    try {
        args = args_text.empty() ? json::object() : json::parse(args_text);
    } catch (const json::exception& e) {
        return reply->reject("Invalid arguments for " + op + ": " + e.what());
    }
    if (!args.is_object()) return reply->reject("Invalid arguments for " + op + ": expected an object");
    // No failure of a handler may end the program: whatever it throws becomes the call's error text.
    try {
        it->second(caller, args, reply);
    } catch (const json::exception& e) {
        reply->reject("Invalid arguments for " + op + ": " + e.what());
    } catch (const std::exception& e) {
        reply->reject(op + " failed: " + e.what());
    } catch (...) {
        reply->reject(op + " failed");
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
    auto kind = property_text(value, "kind");
    auto name = property_text(value, "name");
    auto args_text = property_text(value, "args");
    auto batch = property_text(value, "batch");
    for (const auto* part : {&kind, &name, &args_text, &batch})
        if (!*part) {
            reply->reject(part->error());
            return TRUE;
        }
    std::string args = args_text->empty() ? "{}" : std::move(*args_text);
    if (*kind == "invoke")
        run_command(host, *window, *name, std::move(args), std::move(*batch), reply);
    else if (*kind == "host")
        run_host_call(host, *window, *name, args, reply);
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
