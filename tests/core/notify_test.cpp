/*
 * Tests Notify as a single pending wake-up. notify_one records it even when nobody is waiting, and
 * several notifies before a take count as one. wait, wait_until and try_take consume it, and
 * wait_until returns false once its deadline passes.
 */
#include "util/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace bfp {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(Notify, WakeUpWithNobodyWaitingIsKept) {
    Notify n;
    n.notify_one();
    auto start = steady::now();
    EXPECT_TRUE(n.wait_until(start + 10s));
    // The kept wake-up returns at once instead of waiting out the 10 s deadline.
    EXPECT_LT(steady::now() - start, 1s);
}

TEST(Notify, SeveralWakeUpsCollapseIntoOne) {
    Notify n;
    n.notify_one();
    n.notify_one();
    n.notify_one();
    EXPECT_TRUE(n.wait_until(steady::now() + 10s));
    EXPECT_FALSE(n.wait_until(steady::now() + 30ms));
    EXPECT_FALSE(n.try_take());
}

TEST(Notify, WaitUntilTimesOut) {
    Notify n;
    auto start = steady::now();
    EXPECT_FALSE(n.wait_until(start + 50ms));
    EXPECT_GE(steady::now() - start, 50ms);
}

TEST(Notify, WakesAWaiterOnAnotherThread) {
    Notify n;
    std::thread notifier([&n] {
        std::this_thread::sleep_for(20ms);
        n.notify_one();
    });
    n.wait();
    notifier.join();
    EXPECT_FALSE(n.try_take());
}

TEST(Notify, TryTakeTakesThePendingWakeUp) {
    Notify n;
    EXPECT_FALSE(n.try_take());
    n.notify_one();
    EXPECT_TRUE(n.try_take());
    EXPECT_FALSE(n.try_take());
}

}  // namespace
}  // namespace bfp
