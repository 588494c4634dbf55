// How the host runs the page's commands: on two lanes, so that what the window asks to see never waits for
// bulk work.
//
// - The batch lane runs the commands whose row says they write or restore files (the jobs, an undo), one at
//   a time in arrival order, on a thread and an arena whose threads run lowered (batch_niceness()). Each is a
//   batch with an id: its events carry the id, and cancelling names it. A batch that has to wait behind
//   another says so, and cancelling it while it waits answers it at once without starting it.
// - The interactive lane runs everything else (information, listings, thumbnails, data URLs, previews) at
//   normal priority, in arrival order among themselves. While a batch runs, its work stays on the lane's own
//   thread: the pool's workers are busy with the batch and lowered for good once they helped it, so sharing
//   them would only make a preview wait for a low-priority thread.
//
// Answers are exactly those of app::dispatch; only the waiting changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/events.hpp"
#include "host/command_queue.hpp"
#include "host/worker_priority.hpp"
#include "ops/progress.hpp"

namespace vellumo::host {

// The longest batch id the page may choose.
inline constexpr std::size_t kMaxBatchIdLength = 64;

// A command as a window sent it.
struct CommandOrder {
    std::string window;  // the sender's label
    std::string name;
    std::string args;   // JSON text
    std::string batch;  // the id the page gave a command that writes files; "" lets the runner pick one
};

// The command table a runner serves: app's own unless a test gives another.
struct CommandTable {
    std::function<app::CommandResult(std::string_view name, std::string_view args, const BatchHooks& hooks)>
        dispatch = [](std::string_view name, std::string_view args, const BatchHooks& hooks) {
            return app::dispatch(name, args, hooks);
        };
    std::function<unsigned(std::string_view name)> flags = app::command_flags;
};

class CommandRunner {
  public:
    // A batch's failures go to the page with their path and reason up to this many; the rest are counted
    // (the completion dialog lists these and says "and N more").
    static constexpr std::uint64_t kListedFailures = 200;
    // Called on a lane thread (or, for a refused order, on the caller's) exactly once per order, unless the
    // runner stops first.
    using Done = std::function<void(app::CommandResult)>;
    // Called on lane threads and in submit(), in the order the events happen for each batch.
    using Emit = std::function<void(const std::string& window, const char* event, nlohmann::json payload)>;

    explicit CommandRunner(Emit emit, CommandTable table = {});
    ~CommandRunner();  // stop()
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Queues the order on its lane. An id that is too long, or the id of a batch of the same window still
    // waiting or running, is refused: `done` answers the error at once.
    void submit(CommandOrder order, Done done);
    // Cancels the batch `id` of `window`: a waiting one is answered without starting (no file or folder is
    // written; a bulk command answers 0, a single one kNotStartedText), a running one starts no further
    // image. False when the window has no such batch.
    bool cancel(const std::string& window, const std::string& id);
    // Cancels every batch (running and waiting) of `window`, or of every window when it is null.
    void cancel_every(const std::string* window = nullptr);
    // Runs `work` on the batch lane before any batch submitted after this call (completing a batch a crash
    // cut short before a new one touches the same files).
    void run_before_batches(std::function<void()> work);
    // Lets the running commands finish and drops the queued ones, unanswered.
    void stop();

  private:
    struct Batch;
    using BatchPtr = std::shared_ptr<Batch>;

    void submit_batch(CommandOrder order, Done done);
    void submit_interactive(CommandOrder order, Done done);
    void run_batch(const BatchPtr& batch);
    void cancel_batch(const BatchPtr& batch);
    void answer_unstarted(const BatchPtr& batch);
    BatchHooks hooks_for(const BatchPtr& batch);
    void send_failures(const BatchPtr& batch);
    void forget(const BatchPtr& batch);

    Emit emit_;
    CommandTable table_;
    std::mutex mutex_;
    std::vector<BatchPtr> batches_;  // waiting or running
    std::uint64_t made_ids_ = 0;
    LoweredArena batch_arena_;
    tbb::task_arena solo_arena_{1};  // the interactive lane's own thread alone
    tbb::task_arena full_arena_;
    // Declared last: their threads stop before the arenas and the bookkeeping they use go.
    CommandQueue interactive_;
    CommandQueue batch_lane_;
};

}  // namespace vellumo::host
