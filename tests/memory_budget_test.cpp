// The jobs' memory budget: charges that do not fit wait, none is lost, and one too large runs alone.
#include "ops/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(MemoryBudget, ChargesCountEveryImageTwiceAndSaturate) {
    EXPECT_EQ(job_charge({10, 0, 5}), 30u);
    EXPECT_EQ(job_charge({UINT64_MAX / 2 + 1, 1}), UINT64_MAX);
    EXPECT_EQ(job_budget().capacity() >= 2 * kImageLimitBytes, true);
}

}  // namespace
}  // namespace vellumo
