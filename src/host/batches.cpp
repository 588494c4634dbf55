// Commands on their way through the two command lanes, and how their batches reach the page: the events of a
// batch go to the window that started it, and "batch.cancel" {batch} stops that one batch of the calling
// window. Cancelling acts here on the main thread at once: it never waits behind a running command.
#include "host/state.hpp"

namespace vellumo::host {

std::unique_ptr<CommandRunner> make_command_runner(Host& host) {
    // A page reads and writes only what the user chose (the admission the local-file scheme uses). Checked on
    // the lane, where the arguments are read anyway: a batch of many tasks is never parsed on the main
    // thread.
    CommandTable table;
    table.dispatch = [&host](std::string_view name, std::string_view args, const BatchHooks& hooks) {
        if (auto ok = host.files.check_command(args); !ok) return app::CommandResult::err(ok.error());
        return app::dispatch(name, args, hooks);
    };
    // Events are built on the lane threads and sent from the main thread, in the order they happened.
    return std::make_unique<CommandRunner>(
        [&host](const std::string& label, const char* event, json payload) {
            on_main([&host, label, event, payload = std::move(payload)] {
                emit_event(host, event, payload, &label);
            });
        },
        std::move(table));
}

void add_batch_calls(Host& host) {
    // Answers whether the window had that batch (waiting, running or cancelled already) at the moment.
    host.calls["batch.cancel"] = [&host](Window& caller, const json& args, Reply r) {
        r->resolve(host.commands->cancel(caller.label, args.at("batch").get<std::string>()));
    };
}

}  // namespace vellumo::host
