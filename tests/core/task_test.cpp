#include "util/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/blocking_pool.h"
#include "util/immortal.h"

namespace bfp {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(Task, JoinGivesTheResult) {
    auto task = spawn_task([] { return std::string("printed"); });
    auto r = task.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "printed");
    EXPECT_TRUE(task.is_finished());
    // Any holder may join again.
    EXPECT_EQ(*task.join(), "printed");
}

TEST(Task, VoidTask) {
    std::atomic<bool> ran = false;
    auto r = spawn_task([&ran] { ran = true; }).join();
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(ran.load());
}

TEST(Task, ExceptionBecomesTaskFailure) {
    auto r = spawn_task([]() -> int { throw std::runtime_error("printer exploded"); }).join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "printer exploded");
    auto other = spawn_task([] { throw 42; }).join();
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().message, "unknown failure");
}

TEST(Task, WaitUntilADeadlineOnAStillRunningTask) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto task = spawn_task([gate] {
        gate.wait();
        return 5;
    });
    auto start = steady::now();
    EXPECT_FALSE(task.wait_until(start + 50ms));
    EXPECT_GE(steady::now() - start, 50ms);
    EXPECT_FALSE(task.is_finished());
    release.set_value();
    EXPECT_TRUE(task.wait_until(steady::now() + 10s));
    EXPECT_EQ(*task.join(), 5);
}

TEST(Task, DroppedHandleLetsTheTaskRunToItsEnd) {
    std::promise<void> release;
    std::promise<int> done;
    auto result = done.get_future();
    {
        auto task = spawn_task([gate = release.get_future(), &done]() mutable {
            gate.wait();
            done.set_value(9);
        });
    }
    release.set_value();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 9);
}

// Detaching a thread on the Windows build lost one now and then under load
// (it never ran); every task started must run, one after another.
TEST(Task, EveryTaskStartedOneAfterAnotherRuns) {
    constexpr int TASKS = 2000;
    int lost = 0;
    for (int i = 0; i < TASKS && lost == 0; ++i) {
        auto task = spawn_task([i] { return i; });
        if (!task.wait_until(steady::now() + 30s)) {
            ++lost;
            ADD_FAILURE() << "task " << i << " never ran";
        }
    }
    EXPECT_EQ(lost, 0);
}

TEST(Task, WhatAnEndedTaskHeldIsReleased) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto task = spawn_task(
        [owned = std::make_unique<std::shared_ptr<int>>(std::move(held))] { return **owned; });
    EXPECT_EQ(*task.join(), 1);
    const auto deadline = steady::now() + 10s;
    while (!watch.expired() && steady::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired());
}

TEST(Task, RunBlockingWaitsAndReturns) {
    auto r = run_blocking([] { return 3 * 7; });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 21);
    auto failed = run_blocking([]() -> int { throw std::logic_error("bad"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "bad");
}

// Blocking work runs on a few reused threads, never on the caller's, and as
// many tasks as the pool has threads run side by side.
TEST(Task, BlockingWorkReusesAFewThreads) {
    std::set<std::thread::id> threads;
    for (int i = 0; i < 32; ++i) {
        auto id = run_blocking([] { return std::this_thread::get_id(); });
        ASSERT_TRUE(id.ok());
        EXPECT_NE(*id, std::this_thread::get_id());
        threads.insert(*id);
    }
    EXPECT_LE(threads.size(), 4u);

    // Each task waits until all four run (a mutex and condition variable:
    // std::latch's atomic wait is unreliable in the mingw build under Wine).
    std::mutex m;
    std::condition_variable all_arrived;
    int arrived = 0;
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(spawn_blocking([&] {
            std::unique_lock lock(m);
            ++arrived;
            all_arrived.notify_all();
            all_arrived.wait(lock, [&] { return arrived == 4; });
        }));
    }
    for (const auto& task : tasks)
        EXPECT_TRUE(task.join().ok());
}

// A pool starts no thread before it has work, one for work that finds none
// waiting, and never more than its limit however much is queued.
TEST(Task, ABlockingPoolStartsThreadsOnlyAsWorkNeedsThem) {
    // The pool's threads outlive the test: the pool must too (one per run,
    // for repeated runs; a deque never moves what it holds).
    static Immortal<std::deque<BlockingPool>> pools;
    BlockingPool& pool = pools.get().emplace_back(3);
    EXPECT_EQ(pool.started(), 0u);

    std::mutex m;
    std::condition_variable changed;
    int done = 0;
    auto wait_done = [&](int n) {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return done == n; });
    };
    auto finish = [&] {
        std::lock_guard lock(m);
        ++done;
        changed.notify_all();
    };
    pool.post(finish);
    wait_done(1);
    EXPECT_EQ(pool.started(), 1u);

    // Three that wait for each other need three threads; then ten more fit in them.
    int arrived = 0;
    for (int i = 0; i < 3; ++i) {
        pool.post([&] {
            std::unique_lock lock(m);
            ++arrived;
            changed.notify_all();
            changed.wait(lock, [&] { return arrived == 3; });
            ++done;
            changed.notify_all();
        });
    }
    wait_done(4);
    EXPECT_EQ(pool.started(), 3u);
    for (int i = 0; i < 10; ++i)
        pool.post(finish);
    wait_done(14);
    EXPECT_EQ(pool.started(), 3u);
}

}  // namespace
}  // namespace bfp
