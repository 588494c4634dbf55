/*
 * Keeps a count of slots in use and a queue of waiting starts, both under one mutex. give_back()
 * hands a freed slot straight to the oldest waiting start, returning it for the caller to run, or
 * else lowers the count.
 */
#include "host/stream_slots.hpp"

#include <algorithm>
#include <utility>

namespace vellumo::host {

StreamSlots::StreamSlots(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool StreamSlots::take(Start start) {
    std::lock_guard lock(mutex_);
    // Requiring an empty queue stops a new start from overtaking those already waiting.
    if (in_use_ < limit_ && waiting_.empty()) {
        ++in_use_;
        return true;
    }
    waiting_.push_back(std::move(start));
    return false;
}

std::optional<StreamSlots::Start> StreamSlots::give_back() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        if (in_use_ > 0) --in_use_;
        return std::nullopt;
    }
    Start next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

std::size_t StreamSlots::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

std::size_t StreamSlots::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace vellumo::host
