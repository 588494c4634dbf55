// The command thread: one job at a time, in the order posted, never on the posting thread.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "host/command_queue.hpp"

namespace vellumo::host {
namespace {

using namespace std::chrono_literals;

// Forty jobs sleep (40 - i) * 100 microseconds each, so job 0 sleeps 4 ms and job 39 only 0.1 ms.
// `running` counts jobs inside the body at once, and `most` keeps its peak, which must stay 1.
TEST(HostCommandQueue, OneAtATimeInArrivalOrder) {
    CommandQueue queue;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running = 0, most = 0;
    std::promise<void> all_done;
    const int n = 40;
    for (int i = 0; i < n; ++i) {
        // `i` is copied because the loop moves on. The rest is captured by reference, which stays
        // valid because the test waits for the last job before leaving.
        queue.post([&, i] {
            int now = ++running;
            most = std::max(most.load(), now);
            // Early jobs take longer, so a pool or a reordering queue would finish them last.
            std::this_thread::sleep_for(std::chrono::microseconds((n - i) * 100));
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            --running;
            // Only the last job signals, and the 30-second wait bounds a stalled queue.
            if (i == n - 1) all_done.set_value();
        });
    }
    ASSERT_EQ(all_done.get_future().wait_for(30s), std::future_status::ready);
    std::vector<int> expected(n);
    for (int i = 0; i < n; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most.load(), 1);
}

TEST(HostCommandQueue, RunsOffThePostingThread) {
    CommandQueue queue;
    std::promise<std::thread::id> where;
    queue.post([&] { where.set_value(std::this_thread::get_id()); });
    auto f = where.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    // The job's thread id must differ from the test thread's id.
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

// The first job spins until five more are queued, then calls stop from inside itself. The five
// waiting jobs, and one posted after stop, must never run, so `later` stays 0.
TEST(HostCommandQueue, StopFinishesTheRunningJobAndDropsTheRest) {
    std::atomic<bool> posted = false, first_finished = false;
    std::atomic<int> later = 0;
    {
        CommandQueue queue;
        queue.post([&] {
            while (!posted) std::this_thread::sleep_for(1ms);
            queue.stop();  // from inside a job: the rest are dropped, this one goes on
            std::this_thread::sleep_for(5ms);
            first_finished = true;
        });
        for (int i = 0; i < 5; ++i) queue.post([&] { ++later; });
        posted = true;
        while (!first_finished) std::this_thread::sleep_for(1ms);
        queue.post([&] { ++later; });  // after stop: dropped
    }                                  // joins the thread
    EXPECT_TRUE(first_finished);
    EXPECT_EQ(later.load(), 0);
}

// `post` returns an id, and `withdraw` succeeds only for a job still waiting. The first job blocks
// on `let_go`, so the second and third sit queued. `ran` sums 1, 10 and 100: 101 proves the second
// never ran and the third did.
TEST(HostCommandQueue, AWaitingJobCanBeWithdrawnARunningOneCannot) {
    CommandQueue queue;
    EXPECT_FALSE(queue.busy());
    std::promise<void> entered, release;
    auto let_go = release.get_future().share();
    std::atomic<int> ran = 0;
    const auto first = queue.post([&] {
        entered.set_value();
        let_go.wait();
        ++ran;
    });
    const auto second = queue.post([&] { ran += 10; });
    const auto third = queue.post([&] { ran += 100; });
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(queue.busy());
    EXPECT_FALSE(queue.withdraw(first));  // running
    EXPECT_TRUE(queue.withdraw(second));
    EXPECT_FALSE(queue.withdraw(second));  // gone already
    EXPECT_FALSE(queue.withdraw(0));
    release.set_value();
    std::promise<void> last;
    // Jobs run in order, so once this marker job runs, the third job has already finished.
    queue.post([&] { last.set_value(); });
    ASSERT_EQ(last.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(ran.load(), 101);
    EXPECT_FALSE(queue.withdraw(third));  // has run
    // `busy` can stay true briefly after the marker's body returns, so this polls for up to about
    // three seconds.
    for (int i = 0; i < 3000 && queue.busy(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(queue.busy());
}

TEST(HostCommandQueue, SetsItsThreadUpBeforeTheFirstJob) {
    std::thread::id set_up_on;
    // The constructor's callable runs on the queue's own thread, and the job below must see the
    // same thread id.
    CommandQueue queue([&] { set_up_on = std::this_thread::get_id(); });
    std::promise<std::thread::id> where;
    queue.post([&] { where.set_value(std::this_thread::get_id()); });
    auto f = where.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), set_up_on);
}

}  // namespace
}  // namespace vellumo::host
#endif
