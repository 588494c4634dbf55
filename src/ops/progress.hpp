// What a running batch tells its caller while it works, and the flag that stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/image.hpp"

namespace vellumo {

struct BatchProgress {
    std::uint64_t done = 0;    // tasks written
    std::uint64_t failed = 0;  // tasks tried and failed
    std::uint64_t kept = 0;    // of `done`: the source's own bytes written, the result being no smaller
    std::uint64_t total = 0;   // tasks in the batch
    std::string path;          // source image of the last task finished ("" before the first)
};

// What a job wrote: the path, whether that is the source's own bytes (the result would have been larger),
// and the metadata it left out with why (reported like failures; the task still counts as written).
struct Written {
    std::string path;
    bool kept = false;
    std::vector<std::string> notes;
};
inline Result<Written> as_written(Result<Written> r) {
    return r;
}
inline Result<Written> as_written(Result<std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Written{std::move(*r), false, {}};
}
// The path alone, for callers that only ask where the result went.
inline Result<std::string> written_path(Result<Written> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->path);
}

struct TaskFailure {
    std::string path;    // the task's source image
    std::string reason;  // why it failed, as the user reads it ("Permission denied (os error 13)")
};

// One finished task as a caller that lists results sees it: its source, what it wrote or why it failed, and
// how long its job ran.
struct TaskOutcome {
    const std::string& source;
    const Result<Written>& outcome;
    std::chrono::nanoseconds took{};
};

// Attached by a caller that wants to follow or stop a job. Hooks are called from worker threads, never two at
// once, and must return quickly. Every member may be left empty.
struct BatchHooks {
    std::function<void(const BatchProgress&)> on_progress;
    std::function<void(const TaskFailure&)> on_failure;  // once per failed task, single jobs included
    std::function<void(const TaskOutcome&)> on_task;     // once per finished task of a bulk job
    const std::atomic<bool>* cancel = nullptr;           // once true, no further task starts
};

// Whether the hooks' cancel flag is up: a job that sees it before it starts writes nothing at all.
inline bool cancel_requested(const BatchHooks& hooks) {
    return hooks.cancel && hooks.cancel->load(std::memory_order_relaxed);
}

// Counts one batch's finished tasks and sends the reports: one at the start (nothing done yet), at most one
// every kInterval while tasks finish, every failure as it happens, and always a last one from finish().
class BatchTracker {
  public:
    static constexpr std::chrono::milliseconds kInterval{100};

    BatchTracker(const BatchHooks& hooks, std::uint64_t total);

    bool cancelled() const { return cancel_requested(hooks_); }
    // Counts one finished task by its outcome (what was written, or why it failed). A written result's notes
    // go to on_failure beside it; the task still counts as written.
    void finished(const std::string& source, const Result<Written>& outcome,
                  std::chrono::nanoseconds took = {});
    // Sends the last report; answers the number of tasks written.
    std::uint64_t finish();

  private:
    const BatchHooks& hooks_;
    std::mutex mutex_;
    BatchProgress counts_;
    std::chrono::steady_clock::time_point last_report_;
};

}  // namespace vellumo
