// Keeps the jobs of a bulk command within one memory budget across the pool's workers: before a job decodes
// anything it takes a charge estimated from its images' headers and the sizes its task chooses, and gives it
// back when done. A job whose charge does not fit waits until others finish; a job larger than the whole
// budget runs alone. Job routines take it themselves, so the batch runner's structure stays as it is.
// What the window asks to see (previews, thumbnails, data URLs) takes its charge from the same budget, ahead
// of the jobs: it waits only for memory in use, never behind jobs still waiting, so a large preview during a
// batch neither pushes the process over its budget nor queues behind the batch.
#pragma once

#include <oneapi/tbb/task_arena.h>

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "imaging/metadata.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A charge held until it goes out of scope.
    class Hold {
      public:
        Hold(Hold&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(o.bytes_) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (budget_) budget_->give_back(bytes_);
        }
        std::uint64_t bytes() const { return bytes_; }

      private:
        friend class MemoryBudget;
        Hold(MemoryBudget* b, std::uint64_t bytes) : budget_(b), bytes_(bytes) {}
        MemoryBudget* budget_;
        std::uint64_t bytes_;
    };

    // Waits until `bytes` (at most the whole budget) are free and no take_ahead() waits, then holds them.
    Hold take(std::uint64_t bytes);
    // Waits until `bytes` (at most the whole budget) are free, then holds them; while it waits, take() admits
    // nothing, so the next memory given back goes to this charge first.
    Hold take_ahead(std::uint64_t bytes);
    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t in_use() const;

  private:
    void give_back(std::uint64_t bytes);

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
    unsigned ahead_waiting_ = 0;  // take_ahead() calls waiting for memory
};

// The process-wide budget for jobs: a quarter of the physical memory, and never less than twice the per-image
// limit so that one job at that limit always runs.
MemoryBudget& job_budget();

// The decoded size of the image at `path` from its header; 0 when it cannot be read (the job fails on it).
std::uint64_t decoded_bytes_of(const std::string& path);

// A job's charge: the images it decodes or makes (source images, the image its task chooses the size of),
// each counted twice since a converted or encoded copy of each lives beside it at some point.
std::uint64_t job_charge(std::initializer_list<std::uint64_t> image_bytes);

// What a job's metadata may hold at once when it is kept: the source's profile and EXIF block, the result's,
// and their copies inside the encoded file, each at most kMaxMetadataBytes (larger ones are left out).
inline std::uint64_t metadata_charge(const PhotoOptions& photo) {
    return photo.keep_metadata ? 6 * std::uint64_t{kMaxMetadataBytes} : 0;
}

// Runs `job` while holding `bytes` of the job budget. The job is isolated from the pool's other work: while
// it waits inside a parallel loop of its own, its thread must not pick up another job, which could wait for
// the budget this one holds.
template <class Job>
auto with_job_budget(std::uint64_t bytes, Job&& job) {
    auto hold = job_budget().take(bytes);
    return tbb::this_task_arena::isolate(std::forward<Job>(job));
}

// Runs `show` (a routine making something the window shows) while holding `bytes` of the job budget, taken
// ahead of the jobs.
template <class Show>
auto with_view_budget(std::uint64_t bytes, Show&& show) {
    auto hold = job_budget().take_ahead(bytes);
    return std::forward<Show>(show)();
}

}  // namespace vellumo
