// What the tool shows on a terminal and how it is stopped: the progress bar on standard error and the
// Ctrl-C / SIGTERM handling, shared by the JSON door and the subcommands.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "ops/progress.hpp"

namespace vellumo::cli {

// Ctrl-C and SIGTERM stop a bulk job like the window's Cancel button: no new task starts, tasks in flight
// finish their writes. catch_stop_signals() installs the handlers; stop_flag() is the hooks' cancel flag and
// stop_signal() the signal that raised it (0 for none).
void catch_stop_signals();
const std::atomic<bool>* stop_flag();
int stop_signal();

// One line redrawn in place on a terminal: "  12 / 40 [#####-----]  3.2 images/s  0:09 left". Failures are
// lines of their own above it. Off the terminal it draws nothing, but failure lines still go out.
class ProgressBar {
  public:
    explicit ProgressBar(bool terminal) : terminal_(terminal) {}

    void report(const BatchProgress& p);
    void failure(const TaskFailure& f);
    // Any line of text on standard error, above the bar.
    void line(const std::string& text);
    // Leaves the last bar on screen and moves below it.
    void end();

  private:
    void clear();
    void draw();

    bool terminal_;
    bool drawn_ = false;
    BatchProgress last_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vellumo::cli
