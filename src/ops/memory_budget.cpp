/*
 * Implements the shared job budget. take() and take_ahead() wait on one condition variable until
 * their charge fits. Each Hold's destructor calls give_back(), which wakes every waiter to test
 * again. While any take_ahead() waits, take() admits nothing, so view work gets freed memory
 * before queued jobs.
 */
#include "ops/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "imaging/limits.hpp"
#include "imaging/load.hpp"

namespace vellumo {

MemoryBudget::Hold MemoryBudget::take(std::uint64_t bytes) {
    // Clamping to the capacity lets a charge larger than the whole budget run once nothing else is
    // held, which means it runs alone.
    bytes = std::min(bytes, capacity_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return ahead_waiting_ == 0 && capacity_ - used_ >= bytes; });
    used_ += bytes;
    return Hold(this, bytes);
}

MemoryBudget::Hold MemoryBudget::take_ahead(std::uint64_t bytes) {
    bytes = std::min(bytes, capacity_);
    std::unique_lock lock(mutex_);
    ++ahead_waiting_;
    freed_.wait(lock, [&] { return capacity_ - used_ >= bytes; });
    --ahead_waiting_;
    used_ += bytes;
    // Jobs held back while this one waited may fit in what is left.
    if (ahead_waiting_ == 0) freed_.notify_all();
    return Hold(this, bytes);
}

std::uint64_t MemoryBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

MemoryBudget& job_budget() {
    static MemoryBudget budget([] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
        const std::uint64_t physical = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
        // For example, 16 GiB of RAM gives a 4 GiB budget. If sysconf fails, physical is 0 and the
        // floor of twice the per-image limit applies.
        return std::max(physical / 4, 2 * kImageLimitBytes);
    }());
    return budget;
}

std::uint64_t decoded_bytes_of(const std::string& path) {
    std::uint64_t bytes = 0;
    auto shape = read_shape(path);
    if (!shape || !image_byte_size(shape->width, shape->height, shape->layout, bytes)) return 0;
    return bytes;
}

std::uint64_t job_charge(std::initializer_list<std::uint64_t> image_bytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (std::uint64_t b : image_bytes) {
        // The arithmetic saturates instead of wrapping: a size above half the maximum counts as
        // the maximum, and so does the sum. take() then clamps that to the whole budget.
        const std::uint64_t twice = b > kMax / 2 ? kMax : 2 * b;
        total = twice > kMax - total ? kMax : total + twice;
    }
    return total;
}

}  // namespace vellumo
