/*
 * Keeps the stop state set by the SIGINT/SIGTERM handler and draws a one-line progress bar on
 * standard error. The handler only stores into a lock-free atomic and a sig_atomic_t, which
 * callers read through stop_flag() and stop_signal(). failure() and line() erase a drawn bar,
 * print their text, then redraw it, so messages scroll above the bar.
 */
#include "cli/terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace vellumo::cli {
namespace {

std::atomic<bool> g_cancel = false;
volatile std::sig_atomic_t g_signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int sig) {
    // Only the first signal is kept, so a second Ctrl-C does not change what stop_signal()
    // reports.
    if (!g_signal) g_signal = sig;
    g_cancel.store(true);
}

std::string clock_text(double seconds) {
    // Rounded to the nearest second: 59.6 gives 60, shown as "1:00"; 3725 gives "1:02:05".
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
    // Falls back to 80 columns when standard error is not a terminal or reports zero width.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

const std::atomic<bool>* stop_flag() {
    return &g_cancel;
}

int stop_signal() {
    return g_signal;
}

void ProgressBar::report(const BatchProgress& p) {
    if (!terminal_) return;
    last_ = p;
    draw();
}

void ProgressBar::failure(const TaskFailure& f) {
    line("failed: " + f.path + ": " + f.reason);
}

void ProgressBar::line(const std::string& text) {
    clear();
    std::fprintf(stderr, "%s\n", text.c_str());
    // The bar is redrawn only if one was showing, so off a terminal only the text goes out.
    if (drawn_) draw();
    std::fflush(stderr);
}

void ProgressBar::end() {
    // The newline is written only when a bar is on screen; resetting drawn_ stops a later line()
    // from erasing the finished bar.
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

void ProgressBar::clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
}

void ProgressBar::draw() {
    const std::uint64_t finished = last_.done + last_.failed;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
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
    // The 4 leaves room for " [", "]" and one spare column: with 80 columns, 10 characters of text
    // and 30 of tail, room is 36, and so is the bar width.
    const int room = terminal_columns() - static_cast<int>(text.size() + tail.size()) - 4;
    if (room >= 10) {
        const int width = room > 40 ? 40 : room;
        // If total is 0 the bar is drawn full. With width 40 and 12 of 40 done, filled is 12.
        const int filled = last_.total ? static_cast<int>(width * finished / last_.total) : width;
        text += " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
    }
    std::fprintf(stderr, "\r%s%s\033[K", text.c_str(), tail.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace vellumo::cli
