// Commands on their way through the command queue, and how their bulk jobs reach the page: progress and each
// failed task become events for the window that sent the command ("batch-progress" {done, failed, total};
// "batch-failure" {path, reason}, also for a failed single job), and "batch.cancel" stops them. Cancelling
// sets the flag here on the main thread at once: it never waits behind the running command.
#include "host/state.hpp"

namespace vellumo::host {

namespace {

void emit_on_main(Host& host, const std::string& label, const char* event, json payload) {
    on_main(
        [&host, label, event, payload = std::move(payload)] { emit_event(host, event, payload, &label); });
}

}  // namespace

std::shared_ptr<CommandCall> begin_command(Host& host, const std::string& label) {
    auto call = std::make_shared<CommandCall>();
    call->label = label;
    host.command_calls.push_back(call);
    return call;
}

void end_command(Host& host, const std::shared_ptr<CommandCall>& call) {
    std::erase(host.command_calls, call);
}

BatchHooks batch_hooks(Host& host, const std::shared_ptr<CommandCall>& call) {
    BatchHooks hooks;
    // Called on the workers: the events are built there and sent from the main thread, in report order.
    hooks.on_progress = [&host, label = call->label](const BatchProgress& p) {
        emit_on_main(host, label, app::kBatchProgressEvent,
                     json{{"done", p.done}, {"failed", p.failed}, {"total", p.total}});
    };
    hooks.on_failure = [&host, label = call->label](const TaskFailure& f) {
        emit_on_main(host, label, app::kBatchFailureEvent, json{{"path", f.path}, {"reason", f.reason}});
    };
    hooks.cancel = &call->cancel;
    return hooks;
}

void cancel_batches(Host& host, const std::string* label) {
    for (const auto& call : host.command_calls)
        if (!label || call->label == *label) call->cancel.store(true);
}

void add_batch_calls(Host& host) {
    // Stops every bulk job the calling window has started (running or still queued); answers at once.
    host.calls["batch.cancel"] = [&host](Window& caller, const json&, Reply r) {
        cancel_batches(host, &caller.label);
        r->resolve(nullptr);
    };
}

}  // namespace vellumo::host
