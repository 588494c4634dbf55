// Process operations (exit, restart) and application information for the page.
#include <webkit2/webkit2.h>

#include <climits>

#include "app/config.hpp"
#include "host/call_args.hpp"
#include "host/state.hpp"

namespace vellumo::host {

// Registers the handlers in host.calls by call name. Each handler receives the window, the JSON
// arguments and a reply that it resolves or rejects.
void add_process_calls(Host& host) {
    auto& c = host.calls;
    c["process.exit"] = [](Window&, const json& a, Reply r) {
        // The code defaults to 0 and must fit an int; anything else rejects the call with
        // int_member's error.
        auto code_arg = int_member(a, "code", 0, INT_MIN, INT_MAX);
        if (!code_arg) return r->reject("Invalid arguments for process.exit: " + code_arg.error());
        const int code = *code_arg;
        // The reply is resolved before the quit is handed to on_main for the main thread.
        r->resolve(nullptr);
        on_main([code] { quit_host({code, false}); });
    };
    c["process.restart"] = [](Window&, const json&, Reply r) {
        r->resolve(nullptr);
        // Differs from exit only in code 0 and true as the second field.
        on_main([] { quit_host({0, true}); });
    };
    c["app.name"] = [](Window&, const json&, Reply r) { r->resolve(std::string(app::kIdentity.name)); };
    c["app.version"] = [](Window&, const json&, Reply r) { r->resolve(std::string(app::kIdentity.version)); };
    c["app.identifier"] = [](Window&, const json&, Reply r) {
        r->resolve(std::string(app::kIdentity.identifier));
    };
    c["app.host_version"] = [](Window&, const json&, Reply r) {
        // Reports the WebKitGTK version found at run time, as major.minor.micro.
        r->resolve(std::to_string(webkit_get_major_version()) + "." +
                   std::to_string(webkit_get_minor_version()) + "." +
                   std::to_string(webkit_get_micro_version()));
    };
    c["app.bundle_type"] = [](Window&, const json&, Reply r) { r->resolve("deb"); };
    c["app.supports_multiple_windows"] = [](Window&, const json&, Reply r) { r->resolve(true); };
}

}  // namespace vellumo::host
