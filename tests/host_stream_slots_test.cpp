// The local-file scheme's answer slots: never more at once than the limit, the rest in arrival order, and
// every waiting answer started exactly once however the bodies end.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/stream_slots.hpp"

namespace vellumo::host {
namespace {

TEST(HostStreamSlots, StartsUpToTheLimitThenPassesEachFreedSlotToTheOldestWaiter) {
    StreamSlots slots(2);
    std::vector<int> started;
    auto start = [&](int n) { return [&started, n] { started.push_back(n); }; };
    EXPECT_TRUE(slots.take(start(1)));
    EXPECT_TRUE(slots.take(start(2)));
    EXPECT_FALSE(slots.take(start(3)));
    EXPECT_FALSE(slots.take(start(4)));
    EXPECT_EQ(slots.in_use(), 2u);
    EXPECT_EQ(slots.waiting(), 2u);

    for (int expected : {3, 4}) {
        auto next = slots.give_back();
        ASSERT_TRUE(next);
        (*next)();
        EXPECT_EQ(started.back(), expected);
        EXPECT_EQ(slots.in_use(), 2u);  // the slot passed on, it was not freed
    }
    EXPECT_FALSE(slots.give_back());
    EXPECT_EQ(slots.in_use(), 1u);
    // A free slot serves the next answer at once, and a spare give-back never frees more than were taken.
    EXPECT_TRUE(slots.take(start(5)));
    EXPECT_FALSE(slots.give_back());
    EXPECT_FALSE(slots.give_back());
    EXPECT_FALSE(slots.give_back());
    EXPECT_EQ(slots.in_use(), 0u);
    EXPECT_TRUE(slots.take(start(6)));
    EXPECT_TRUE(slots.take(start(7)));
    EXPECT_FALSE(slots.take(start(8)));
}

TEST(HostStreamSlots, BodiesEndingOnManyThreadsStartEveryWaiterOnceWithinTheLimit) {
    constexpr int kAnswers = 2000, kLimit = 6;
    StreamSlots slots(kLimit);
    std::atomic<int> running{0}, most{0}, finished{0};
    std::vector<std::thread> threads;
    std::mutex threads_mutex;
    // An answer runs on its own thread and, as its body ends, starts whichever answer its slot passes to.
    std::function<void()> answer = [&] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --running;
        ++finished;
        if (auto next = slots.give_back()) {
            std::lock_guard lock(threads_mutex);
            threads.emplace_back(*next);
        }
    };
    for (int i = 0; i < kAnswers; ++i)
        if (slots.take(answer)) {
            std::lock_guard lock(threads_mutex);
            threads.emplace_back(answer);
        }
    for (std::size_t i = 0;; ++i) {
        std::thread t;
        {
            std::lock_guard lock(threads_mutex);
            if (i == threads.size()) break;
            t = std::move(threads[i]);
        }
        t.join();
    }
    EXPECT_EQ(finished.load(), kAnswers);
    EXPECT_LE(most.load(), kLimit);
    EXPECT_EQ(slots.in_use(), 0u);
    EXPECT_EQ(slots.waiting(), 0u);
}

}  // namespace
}  // namespace vellumo::host
#endif
