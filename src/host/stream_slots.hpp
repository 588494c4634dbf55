// A fixed number of slots for the local-file scheme's answers. Each answer holds an open file and whatever
// the web view buffers of its body until the page has read it (a whole file, when the page does not read as
// fast as the disk), so a page firing a thousand fetches at once would exhaust descriptors and grow without
// bound. An answer takes a slot before it opens anything and gives it back when its body is done; the rest
// wait in arrival order. Thread-safe: a body's end may come on any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vellumo::host {

class StreamSlots {
  public:
    using Start = std::function<void()>;

    explicit StreamSlots(std::size_t limit);

    // Takes a slot for `start` and answers true (the caller runs it now), or queues it and answers false.
    bool take(Start start);
    // Gives a slot back. When an answer waits, the slot passes to it and its start is returned for the
    // caller to run (on the thread where starts belong); otherwise the slot is free again.
    std::optional<Start> give_back();

    std::size_t in_use() const;
    std::size_t waiting() const;

  private:
    mutable std::mutex mutex_;
    const std::size_t limit_;
    std::size_t in_use_ = 0;
    std::deque<Start> waiting_;
};

}  // namespace vellumo::host
