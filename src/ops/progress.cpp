/*
 * Every hook call happens while `mutex_` is held, so hooks never run at once and a report always
 * shows the counts as they stood. finish() should come after the last finished() to report
 * complete figures.
 */
#include "ops/progress.hpp"

namespace vellumo {

// `last_report_` starts at construction, so tasks finishing within kInterval of the start send no
// progress report of their own.
BatchTracker::BatchTracker(const BatchHooks& hooks, std::uint64_t total)
    : hooks_(hooks), last_report_(std::chrono::steady_clock::now()) {
    counts_.total = total;
    if (hooks_.on_progress) hooks_.on_progress(counts_);
}

void BatchTracker::finished(const std::string& source, const Result<Written>& outcome,
                            std::chrono::nanoseconds took) {
    // One lock per finished image: reports leave in the order the counts grew, so they never go backwards.
    std::lock_guard lock(mutex_);
    if (hooks_.on_task) hooks_.on_task({source, outcome, took});
    if (outcome) {
        ++counts_.done;
        if (outcome->kept) ++counts_.kept;
        if (hooks_.on_failure)
            for (const std::string& note : outcome->notes) hooks_.on_failure({source, note});
    } else {
        ++counts_.failed;
        if (hooks_.on_failure) hooks_.on_failure({source, outcome.error()});
    }
    counts_.path = source;
    const auto now = std::chrono::steady_clock::now();
    // A report skipped here is not lost: the counts keep growing and the next report, or finish(),
    // carries them.
    if (now - last_report_ < kInterval) return;
    last_report_ = now;
    if (hooks_.on_progress) hooks_.on_progress(counts_);
}

std::uint64_t BatchTracker::finish() {
    std::lock_guard lock(mutex_);
    if (hooks_.on_progress) hooks_.on_progress(counts_);
    return counts_.done;
}

}  // namespace vellumo
