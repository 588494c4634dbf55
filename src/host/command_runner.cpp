#include "host/command_runner.hpp"

#include <algorithm>
#include <utility>

#include "ops/batch.hpp"

namespace vellumo::host {

using nlohmann::json;

// A command of the batch lane from its submission until it is answered.
struct CommandRunner::Batch {
    CommandOrder order;
    Done done;
    std::atomic<bool> cancel = false;
    CommandQueue::Ticket ticket = 0;
    // Failures not yet sent; touched only by the hooks (never two at once) and by run_batch after them.
    json unsent = json::array();
    std::uint64_t unsent_more = 0;  // failures past the listed ones, counted only
    std::uint64_t listed = 0;       // failures sent (or to be sent) with their path and reason
};

CommandRunner::CommandRunner(Emit emit, CommandTable table)
    : emit_(std::move(emit)),
      table_(std::move(table)),
      batch_lane_([] { lower_this_thread(batch_niceness()); }) {}

CommandRunner::~CommandRunner() {
    stop();
}

void CommandRunner::submit(CommandOrder order, Done done) {
    // Decided by the command's row: whatever writes or restores files keeps its order behind the running
    // batch (an undo must not race the batch it may be taking back).
    if (table_.flags(order.name) & (app::kWritesFiles | app::kRestoresFiles))
        submit_batch(std::move(order), std::move(done));
    else
        submit_interactive(std::move(order), std::move(done));
}

void CommandRunner::submit_interactive(CommandOrder order, Done done) {
    interactive_.post([this, order = std::move(order), done = std::move(done)] {
        app::CommandResult result;
        auto run = [&] { result = table_.dispatch(order.name, order.args, {}); };
        // Checked as each command starts: a batch that begins meanwhile gets at most the pool's help for the
        // rest of this one command.
        if (batch_lane_.busy())
            solo_arena_.execute(run);
        else
            full_arena_.execute(run);
        done(std::move(result));
    });
}

void CommandRunner::submit_batch(CommandOrder order, Done done) {
    if (order.batch.size() > kMaxBatchIdLength)
        return done(app::CommandResult::err("A batch id may have at most " +
                                            std::to_string(kMaxBatchIdLength) + " characters"));
    auto batch = std::make_shared<Batch>();
    {
        std::lock_guard lock(mutex_);
        if (order.batch.empty()) order.batch = "host-" + std::to_string(++made_ids_);
        const bool taken = std::ranges::any_of(batches_, [&](const BatchPtr& b) {
            return b->order.window == order.window && b->order.batch == order.batch;
        });
        if (taken)
            return done(
                app::CommandResult::err("A batch with the id '" + order.batch + "' is already running"));
        batch->order = std::move(order);
        batch->done = std::move(done);
        batches_.push_back(batch);
    }
    // Told before it is queued, so "waiting" always comes before "started"; a lane that frees up meanwhile
    // only makes the wait short.
    if (batch_lane_.busy())
        emit_(batch->order.window, app::kBatchWaitingEvent, json{{"batch", batch->order.batch}});
    const auto ticket = batch_lane_.post([this, batch] { run_batch(batch); });
    std::lock_guard lock(mutex_);
    batch->ticket = ticket;
}

BatchHooks CommandRunner::hooks_for(const BatchPtr& batch) {
    BatchHooks hooks;
    // Called on the workers, never two at once.
    hooks.on_progress = [this, batch](const BatchProgress& p) {
        send_failures(batch);
        emit_(batch->order.window, app::kBatchProgressEvent,
              json{{"batch", batch->order.batch},
                   {"done", p.done},
                   {"failed", p.failed},
                   {"kept", p.kept},
                   {"total", p.total}});
    };
    // Kept until the next progress report (at most one every 100 ms) or the batch's end: 100,000 failing
    // tasks make a few dozen events, not 100,000. The first kListedFailures are listed; the rest counted.
    hooks.on_failure = [batch](const TaskFailure& f) {
        if (batch->listed < kListedFailures) {
            ++batch->listed;
            batch->unsent.push_back({{"path", f.path}, {"reason", f.reason}});
        } else {
            ++batch->unsent_more;
        }
    };
    hooks.cancel = &batch->cancel;
    return hooks;
}

void CommandRunner::send_failures(const BatchPtr& batch) {
    if (batch->unsent.empty() && batch->unsent_more == 0) return;
    emit_(batch->order.window, app::kBatchFailureEvent,
          json{{"batch", batch->order.batch},
               {"failures", std::exchange(batch->unsent, json::array())},
               {"more", std::exchange(batch->unsent_more, 0)}});
}

void CommandRunner::run_batch(const BatchPtr& batch) {
    // Cancelled just as it was taken from the queue: it still starts nothing (the job sees the flag).
    if (!batch->cancel)
        emit_(batch->order.window, app::kBatchStartedEvent, json{{"batch", batch->order.batch}});
    const BatchHooks hooks = hooks_for(batch);
    app::CommandResult result;
    batch_arena_.execute([&] { result = table_.dispatch(batch->order.name, batch->order.args, hooks); });
    send_failures(batch);  // a single job's failure comes without a progress report
    forget(batch);
    batch->done(std::move(result));
}

// The answer of a batch cancelled before it started: the command itself decides it, seeing its cancel flag
// up before it does anything. Worked out on the interactive lane, which never waits for the batch lane.
void CommandRunner::answer_unstarted(const BatchPtr& batch) {
    interactive_.post([this, batch] {
        BatchHooks hooks;
        hooks.cancel = &batch->cancel;
        app::CommandResult result = table_.dispatch(batch->order.name, batch->order.args, hooks);
        forget(batch);
        batch->done(std::move(result));
    });
}

void CommandRunner::forget(const BatchPtr& batch) {
    std::lock_guard lock(mutex_);
    std::erase(batches_, batch);
}

void CommandRunner::cancel_batch(const BatchPtr& batch) {
    CommandQueue::Ticket ticket = 0;
    {
        std::lock_guard lock(mutex_);
        batch->cancel = true;
        ticket = batch->ticket;
    }
    if (batch_lane_.withdraw(ticket)) answer_unstarted(batch);
}

bool CommandRunner::cancel(const std::string& window, const std::string& id) {
    BatchPtr batch;
    {
        std::lock_guard lock(mutex_);
        auto it = std::ranges::find_if(
            batches_, [&](const BatchPtr& b) { return b->order.window == window && b->order.batch == id; });
        if (it == batches_.end()) return false;
        batch = *it;
    }
    cancel_batch(batch);
    return true;
}

void CommandRunner::cancel_every(const std::string* window) {
    std::vector<BatchPtr> chosen;
    {
        std::lock_guard lock(mutex_);
        for (const BatchPtr& b : batches_)
            if (!window || b->order.window == *window) chosen.push_back(b);
    }
    for (const BatchPtr& b : chosen) cancel_batch(b);
}

void CommandRunner::run_before_batches(std::function<void()> work) {
    batch_lane_.post([work = std::move(work)] { work(); });
}

void CommandRunner::stop() {
    batch_lane_.stop();
    interactive_.stop();
}

}  // namespace vellumo::host
