#include "util/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace bfp {
namespace {

using namespace std::chrono_literals;

TEST(Watch, CurrentValueDoesNotMarkItSeen) {
    auto [tx, rx] = make_watch(false);
    EXPECT_FALSE(rx.current());
    EXPECT_FALSE(rx.changed_token().stop_requested());
    tx.send(true);
    EXPECT_TRUE(rx.current());
    EXPECT_TRUE(rx.current());
    // Reading did not mark the change seen.
    EXPECT_TRUE(rx.changed_token().stop_requested());
    rx.mark_seen();
    EXPECT_FALSE(rx.changed_token().stop_requested());
}

TEST(Watch, ChangedTokenFiresAtTheNextChange) {
    auto [tx, rx] = make_watch(false);
    auto first = rx.changed_token();
    auto second = rx.changed_token();
    std::atomic<int> callbacks = 0;
    std::stop_callback cb(first, [&] { ++callbacks; });
    EXPECT_FALSE(first.stop_requested());
    tx.send(false);  // the same value is still a change
    EXPECT_TRUE(first.stop_requested());
    EXPECT_TRUE(second.stop_requested());
    EXPECT_EQ(callbacks.load(), 1);
    rx.mark_seen();
    auto third = rx.changed_token();
    EXPECT_FALSE(third.stop_requested());
    tx.send(true);
    EXPECT_TRUE(third.stop_requested());
}

TEST(Watch, ChangedTokenFiresWhenTheSenderIsGone) {
    auto [tx, rx] = make_watch(false);
    auto token = rx.changed_token();
    { auto gone = std::move(tx); }
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(rx.sender_closed());
    rx.mark_seen();
    // A lost sender never stops counting as a change.
    EXPECT_TRUE(rx.changed_token().stop_requested());
}

TEST(Watch, ManyTokensWithoutAChangeAllFire) {
    auto [tx, rx] = make_watch(false);
    std::vector<std::stop_token> tokens;
    for (int i = 0; i < 1000; ++i)
        tokens.push_back(rx.changed_token());
    tx.send(true);
    for (const auto& t : tokens)
        EXPECT_TRUE(t.stop_requested());
}

TEST(Watch, WaitChangedWakesOnSendFromAnotherThread) {
    auto [tx, rx] = make_watch(false);
    std::thread sender([&tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(true);
    });
    rx.wait_changed();
    EXPECT_TRUE(rx.current());
    EXPECT_FALSE(rx.changed_token().stop_requested());
    sender.join();
}

TEST(Watch, WaitChangedReturnsAtOnceForAnUnseenChange) {
    auto [tx, rx] = make_watch(false);
    tx.send(true);
    rx.wait_changed();
    EXPECT_FALSE(rx.changed_token().stop_requested());
}

TEST(Watch, WaitChangedWakesWhenTheSenderIsDropped) {
    auto [tx, rx] = make_watch(true);
    std::thread dropper([s = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(s);
    });
    rx.wait_changed();
    EXPECT_TRUE(rx.sender_closed());
    EXPECT_TRUE(rx.current());
    dropper.join();
}

// A receiver that ended first (a poll that saw the change and returned)
// leaves the sender as the last owner; dropping it must not unlock freed
// memory (a crash under Wine, silent on glibc).
TEST(Watch, DroppingTheSenderAfterTheReceiverIsSafe) {
    for (int i = 0; i < 100; ++i) {
        auto [tx, rx] = make_watch(false);
        { auto gone = std::move(rx); }
        { auto gone = std::move(tx); }
    }
}

}  // namespace
}  // namespace bfp
