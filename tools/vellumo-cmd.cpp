// The command line of Vellumo.
//   vellumo-cmd reduce | crop | watermark | info [OPTIONS] PATH...   the subcommands people type (src/cli/)
//   vellumo-cmd --help, vellumo-cmd SUBCOMMAND --help
// and the door for programs, which runs one command of the command table:  vellumo-cmd NAME ['JSON-ARGS' | -]
//   -  reads the arguments from standard input (a batch of thousands of tasks does not fit in one argument)
//   vellumo-cmd --list-commands  prints the table as JSON: each command's name and flags, in table order
//   vellumo-cmd --list-events    prints the names of the events the host sends the pages, as a JSON array
//   exit 0: the JSON value on standard output
//   exit 1: the error text on standard error
//   exit 2: the name is not a command (or the tool was called wrongly)
//   exit 130 / 143: stopped by SIGINT / SIGTERM; the value (for a bulk command, the images written) still
//   goes to standard output
// Bulk commands draw a progress bar on standard error when it is a terminal. Every failed task is a line
// "failed: PATH: REASON" on standard error, terminal or not (undo_last_batch's skipped files too). Before any
// command, the journals of batches a crash cut short are completed.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/events.hpp"
#include "cli/run.hpp"
#include "cli/terminal.hpp"
#include "imaging/pixel_memory.hpp"
#include "ops/undo.hpp"

namespace {

using vellumo::BatchProgress;
using vellumo::TaskFailure;
using vellumo::cli::ProgressBar;

// The page's contract test reads the table and the event names from here.
bool print_listing(std::string_view option) {
    if (option == "--list-commands") {
        std::cout << vellumo::app::list_commands().dump() << "\n";
        return true;
    }
    if (option == "--list-events") {
        nlohmann::json names = nlohmann::json::array();
        for (const char* e : vellumo::app::kEvents) names.push_back(e);
        std::cout << names.dump() << "\n";
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && print_listing(argv[1])) return 0;
    const std::vector<std::string> words(argv + 1, argv + argc);
    vellumo::pixel_memory::tune_malloc();
    if (const auto status = vellumo::cli::run_command_line(words)) return *status;
    if (argc < 2 || argc > 3) {
        std::fprintf(
            stderr,
            "usage: vellumo-cmd reduce|crop|watermark|info [OPTIONS] PATH... | NAME ['JSON-ARGS' | -] | "
            "--help\n");
        return 2;
    }
    // Caught from the start: a signal while a long argument is read or parsed stops the command cleanly.
    vellumo::cli::catch_stop_signals();
    const std::string name = argv[1];
    std::string args = argc == 3 ? argv[2] : "{}";
    if (args == "-") args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    // A batch a crash cut short is completed first, so an undo or a new batch starts from a known state.
    vellumo::recover_interrupted_batches();
    ProgressBar bar(::isatty(STDERR_FILENO) == 1);
    vellumo::BatchHooks hooks;
    hooks.on_progress = [&bar](const BatchProgress& p) { bar.report(p); };
    hooks.on_failure = [&bar](const TaskFailure& f) { bar.failure(f); };
    hooks.cancel = vellumo::cli::stop_flag();
    const auto r = vellumo::app::dispatch(name, args, hooks);
    bar.end();

    const int stopped_by = vellumo::cli::stop_signal();
    switch (r.kind) {
        case vellumo::app::CommandResult::Kind::Value:
            std::cout << r.value.dump() << "\n";
            if (stopped_by && r.value.is_number_unsigned())
                std::fprintf(stderr, "Cancelled: %s image%s written\n", r.value.dump().c_str(),
                             r.value.get<std::uint64_t>() == 1 ? "" : "s");
            return stopped_by ? 128 + stopped_by : 0;
        case vellumo::app::CommandResult::Kind::Error:
            std::cerr << r.error << "\n";
            return stopped_by ? 128 + stopped_by : 1;
        default:
            std::cerr << "command " << name << " not found\n";
            return 2;
    }
}
