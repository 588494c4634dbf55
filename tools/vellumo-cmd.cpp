// Runs one command of the command table from a shell:  vellumo-cmd NAME ['JSON-ARGS' | -]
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
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "app/commands.hpp"
#include "app/events.hpp"
#include "imaging/pixel_memory.hpp"
#include "ops/undo.hpp"

namespace {

using vellumo::BatchProgress;
using vellumo::TaskFailure;

std::atomic<bool> g_cancel = false;
volatile std::sig_atomic_t g_signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Ctrl-C and SIGTERM stop a bulk job like the window's Cancel button: no new task starts, tasks in flight
// finish their writes, and the command answers what was written.
void on_stop_signal(int sig) {
    if (!g_signal) g_signal = sig;
    g_cancel.store(true);
}

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

std::string clock_text(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

int terminal_columns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// One line redrawn in place on a terminal: "  12 / 40 [#####-----]  3.2 images/s  0:09 left".
class ProgressBar {
  public:
    explicit ProgressBar(bool terminal) : terminal_(terminal) {}

    void report(const BatchProgress& p) {
        if (!terminal_) return;
        last_ = p;
        draw();
    }

    // A failure is a line of its own above the bar.
    void failure(const TaskFailure& f) {
        clear();
        std::fprintf(stderr, "failed: %s: %s\n", f.path.c_str(), f.reason.c_str());
        if (drawn_) draw();
        std::fflush(stderr);
    }

    // Leaves the last bar on screen and moves below it.
    void end() {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

  private:
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
    }

    void draw() {
        const std::uint64_t finished = last_.done + last_.failed;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string text = "  " + std::to_string(finished) + " / " + std::to_string(last_.total);
        std::string tail;
        if (last_.failed) tail += "  " + std::to_string(last_.failed) + " failed";
        // Rate over the whole run so far; time left assumes the rest goes at the same pace.
        if (finished > 0 && elapsed > 0) {
            const double rate = static_cast<double>(finished) / elapsed;
            char buf[32];
            std::snprintf(buf, sizeof buf, "  %.1f images/s", rate);
            tail += buf;
            if (finished < last_.total)
                tail += "  " + clock_text(double(last_.total - finished) / rate) + " left";
        }
        const int room = terminal_columns() - static_cast<int>(text.size() + tail.size()) - 4;
        if (room >= 10) {
            const int width = room > 40 ? 40 : room;
            const int filled = last_.total ? static_cast<int>(width * finished / last_.total) : width;
            text += " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
        }
        std::fprintf(stderr, "\r%s%s\033[K", text.c_str(), tail.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    bool terminal_;
    bool drawn_ = false;
    BatchProgress last_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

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
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vellumo-cmd NAME ['JSON-ARGS' | -] | --list-commands | --list-events\n");
        return 2;
    }
    vellumo::pixel_memory::tune_malloc();
    // Caught from the start: a signal while a long argument is read or parsed stops the command cleanly.
    catch_stop_signals();
    const std::string name = argv[1];
    std::string args = argc == 3 ? argv[2] : "{}";
    if (args == "-") args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    // A batch a crash cut short is completed first, so an undo or a new batch starts from a known state.
    vellumo::recover_interrupted_batches();
    ProgressBar bar(::isatty(STDERR_FILENO) == 1);
    vellumo::BatchHooks hooks;
    hooks.on_progress = [&bar](const BatchProgress& p) { bar.report(p); };
    hooks.on_failure = [&bar](const TaskFailure& f) { bar.failure(f); };
    hooks.cancel = &g_cancel;
    const auto r = vellumo::app::dispatch(name, args, hooks);
    bar.end();

    const int stopped_by = g_signal;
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
