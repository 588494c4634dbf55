// The command thread: runs posted jobs one at a time, in the order they were posted, off the GTK main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vellumo::host {

class CommandQueue {
  public:
    using Job = std::function<void()>;

    CommandQueue();
    ~CommandQueue();  // stop()
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Queues a job; after stop() it is dropped.
    void post(Job job);
    // Lets the running job finish, drops the queued ones and joins the thread.
    void stop();

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vellumo::host
