// The jobs' memory budget: charges that do not fit wait, none is lost, and one too large runs alone.
#include "ops/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/limits.hpp"

namespace vellumo {
namespace {

TEST(MemoryBudget, RunningChargesNeverExceedTheBudget) {
    MemoryBudget budget(100);
    std::atomic<std::uint64_t> held{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::uint64_t want = 10 + (t * 7 + i * 13) % 60;
                auto hold = budget.take(want);
                const std::uint64_t now = held += want;
                std::uint64_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                held -= want;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_LE(most.load(), 100u);
    EXPECT_GT(most.load(), 60u);  // more than one charge did run at once
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, AChargeLargerThanTheBudgetRunsAlone) {
    MemoryBudget budget(100);
    auto small = budget.take(30);
    std::atomic<bool> big_started{false};
    std::thread big([&] {
        auto hold = budget.take(1000);
        EXPECT_EQ(hold.bytes(), 100u);
        big_started = true;
    });
    // The big one waits for the small one to go.
    for (int i = 0; i < 50 && !big_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(big_started);
    { auto gone = std::move(small); }
    big.join();
    EXPECT_TRUE(big_started);
    EXPECT_EQ(budget.in_use(), 0u);
}

// Waits (briefly) for a flag another thread sets; false when it stayed down.
bool becomes_true(const std::atomic<bool>& flag) {
    for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag;
}

// A window's charge neither overfills the budget nor waits behind jobs still waiting: it is admitted with the
// next memory given back, and no job is admitted while it waits, even one that would fit.
TEST(MemoryBudget, AViewChargeGoesAheadOfWaitingJobsButWaitsForMemoryInUse) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Hold> running(budget.take(60));
    std::atomic<bool> view_in{false}, job_in{false};
    std::thread view([&] {
        auto hold = budget.take_ahead(50);  // 60 + 50 does not fit: waits for the running job
        view_in = true;
        while (!job_in) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(view_in);
    std::thread job([&] {
        auto hold = budget.take(30);  // would fit beside the running job, but the view charge waits
        // The view's charge was admitted first and is held until this job says it is in (the view's flag
        // itself may still lag behind its admission).
        EXPECT_EQ(budget.in_use(), 80u);
        job_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(job_in);
    EXPECT_FALSE(view_in);
    running.reset();
    EXPECT_TRUE(becomes_true(view_in));
    EXPECT_TRUE(becomes_true(job_in));  // 50 + 30 fit together
    view.join();
    job.join();
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, ChargesCountEveryImageTwiceAndSaturate) {
    EXPECT_EQ(job_charge({10, 0, 5}), 30u);
    EXPECT_EQ(job_charge({UINT64_MAX / 2 + 1, 1}), UINT64_MAX);
    EXPECT_EQ(job_budget().capacity() >= 2 * kImageLimitBytes, true);
}

}  // namespace
}  // namespace vellumo
