// Events between windows: a page listens by name; emitting delivers to every window listening (or to one).
#include "host/state.hpp"

namespace vellumo::host {

// Builds the delivery script once, for the first window that listens, and reuses it for the rest.
// With a target, every other label is skipped, and a target that does not listen gets nothing. The
// script's result is not awaited.
void emit_event(Host& host, const std::string& event, const json& payload, const std::string* target_label) {
    std::string script;
    for (auto& [label, w] : host.windows) {
        if (target_label && label != *target_label) continue;
        if (!w->listening.contains(event)) continue;
        if (script.empty())
            script = "window.__vellumo && window.__vellumo.deliver(" +
                     to_json_text(json{{"event", event}, {"payload", payload}}) + ");";
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

void add_event_calls(Host& host) {
    auto& c = host.calls;
    c["event.listen"] = [](Window& w, const json& a, Reply r) {
        w.listening.insert(a.at("event").get<std::string>());
        r->resolve(nullptr);
        // Only the open-files event calls deliver_launches, and only after the listener is
        // registered and the reply sent.
        if (a.at("event") == app::kOpenFilesEvent) deliver_launches(the_host());
    };
    c["event.unlisten"] = [](Window& w, const json& a, Reply r) {
        w.listening.erase(a.at("event").get<std::string>());
        r->resolve(nullptr);
    };
    c["event.emit"] = [&host](Window&, const json& a, Reply r) {
        // A missing payload goes out as null.
        emit_event(host, a.at("event").get<std::string>(), a.value("payload", json(nullptr)));
        r->resolve(nullptr);
    };
    c["event.emit_to"] = [&host](Window&, const json& a, Reply r) {
        // Reaches the target window only, and only if it listens to the event.
        std::string target = a.at("target").get<std::string>();
        emit_event(host, a.at("event").get<std::string>(), a.value("payload", json(nullptr)), &target);
        r->resolve(nullptr);
    };
}

}  // namespace vellumo::host
