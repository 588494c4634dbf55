// A command lane: one thread that runs posted jobs one at a time, in the order they were posted, off the GTK
// main thread. A job still waiting can be withdrawn by the ticket its post() gave.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vellumo::host {

class CommandQueue {
  public:
    using Job = std::function<void()>;
    using Ticket = std::uint64_t;  // 0: the job was dropped (the queue had stopped)

    // `on_start` runs first on the lane's own thread (to set the thread up, e.g. its priority).
    explicit CommandQueue(Job on_start = {});
    ~CommandQueue();  // stop()
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Queues a job; after stop() it is dropped.
    Ticket post(Job job);
    // Takes a job out of the queue before it starts (it is destroyed on the calling thread). False when it
    // is running, has run or was dropped.
    bool withdraw(Ticket ticket);
    // Whether a job is running or waiting.
    bool busy() const;
    // Lets the running job finish, drops the queued ones and joins the thread.
    void stop();

  private:
    void loop(Job on_start);

    struct Entry {
        Ticket ticket;
        Job job;
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> jobs_;
    Ticket last_ticket_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vellumo::host
