/*
 * Runs posted jobs on a single thread. post() appends a numbered entry under the mutex and wakes
 * the thread. loop() takes entries from the front one at a time and runs each outside the lock.
 * stop() marks the queue as stopping, takes out the waiting entries and joins. running_ lets
 * busy() count a job that was taken but has not yet finished.
 */
#include "host/command_queue.hpp"

#include <algorithm>

namespace vellumo::host {

CommandQueue::CommandQueue(Job on_start) : thread_([this, f = std::move(on_start)] { loop(f); }) {}

CommandQueue::~CommandQueue() {
    stop();
}

CommandQueue::Ticket CommandQueue::post(Job job) {
    Ticket ticket = 0;
    {
        std::lock_guard lock(mutex_);
        // After stop() nothing is queued and ticket 0 says so; real tickets start at 1.
        if (stopping_) return 0;
        ticket = ++last_ticket_;
        jobs_.push_back({ticket, std::move(job)});
    }
    wake_.notify_one();
    return ticket;
}

bool CommandQueue::withdraw(Ticket ticket) {
    Job gone;  // destroyed after the lock is released: it may own things whose release takes locks
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(jobs_, ticket, &Entry::ticket);
    if (ticket == 0 || it == jobs_.end()) return false;
    gone = std::move(it->job);
    jobs_.erase(it);
    return true;
}

bool CommandQueue::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || !jobs_.empty();
}

void CommandQueue::stop() {
    // The dropped jobs are destroyed when `dropped` goes out of scope, after the lock is released.
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_one();
    // When stop() is called from a job on this lane, the thread does not join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CommandQueue::loop(Job on_start) {
    if (on_start) on_start();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            running_ = false;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping takes precedence over waiting jobs; stop() has already emptied the queue
            // anyway.
            if (stopping_) return;
            job = std::move(jobs_.front().job);
            jobs_.pop_front();
            running_ = true;
        }
        job();
    }
}

}  // namespace vellumo::host
