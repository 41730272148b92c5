/*
 * Checks the channel from make_unbounded_queue, whose sender and receiver share one queue. send
 * returns false once the receiver is gone. receive blocks until a value arrives and returns
 * nullopt only after the sender is gone and the queue is drained. Move-assigning into an existing
 * end releases that end's old queue, and the other end of that queue then sees it as closed.
 */
#include "util/unbounded_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace bfp {
namespace {

using namespace std::chrono_literals;

TEST(UnboundedQueue, FirstInFirstOut) {
    auto [tx, rx] = make_unbounded_queue<std::string>();
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(tx.send(std::to_string(i)));
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(rx.receive(), std::to_string(i));
}

TEST(UnboundedQueue, SendAfterReceiverGoneReturnsFalse) {
    auto [tx, rx] = make_unbounded_queue<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    // Moving rx into a temporary that dies closes the receiving end, so this send fails even
    // though the earlier one succeeded.
    EXPECT_FALSE(tx.send(2));
}

TEST(UnboundedQueue, ReceiverSeesTheEndAfterSenderGoneAndDrained) {
    auto [tx, rx] = make_unbounded_queue<int>();
    tx.send(1);
    tx.send(2);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_EQ(rx.receive(), 2);
    // Values sent before the sender closed are still delivered in order; only then does receive
    // return nullopt, and it keeps returning it.
    EXPECT_EQ(rx.receive(), std::nullopt);
    EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(UnboundedQueue, ReceiveWaitsForASendFromAnotherThread) {
    auto [tx, rx] = make_unbounded_queue<std::unique_ptr<int>>();
    // The only sender is moved into the thread and dies when the thread ends, so the last receive
    // after join sees the end instead of blocking.
    std::thread sender([s = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        s.send(std::make_unique<int>(7));
    });
    auto v = rx.receive();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(**v, 7);
    sender.join();
    EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(UnboundedQueue, ReplacingAReceiverClosesItsOldQueue) {
    auto [tx1, rx] = make_unbounded_queue<int>();
    auto [tx2, rx2] = make_unbounded_queue<int>();
    // Move-assigning rx destroys its old receiving end, so tx1's queue has no receiver left and
    // its send fails.
    rx = std::move(rx2);
    EXPECT_FALSE(tx1.send(1));
    EXPECT_TRUE(tx2.send(2));
    EXPECT_EQ(rx.receive(), 2);
}

TEST(UnboundedQueue, ReplacingASenderEndsItsOldQueue) {
    auto [tx, rx1] = make_unbounded_queue<int>();
    auto [tx2, rx2] = make_unbounded_queue<int>();
    tx.send(1);
    // Replacing tx drops the first sender, so rx1 still gets the queued 1 and then nullopt.
    tx = std::move(tx2);
    EXPECT_EQ(rx1.receive(), 1);
    EXPECT_EQ(rx1.receive(), std::nullopt);
    tx.send(2);
    EXPECT_EQ(rx2.receive(), 2);
}

// A sender dropped after its receiver is the last owner of the queue; it
// must not unlock freed memory (a crash under Wine, silent on glibc).
TEST(UnboundedQueue, DroppingTheSenderAfterTheReceiverIsSafe) {
    for (int i = 0; i < 100; ++i) {
        auto [tx, rx] = make_unbounded_queue<int>();
        tx.send(1);
        { auto gone = std::move(rx); }
        { auto gone = std::move(tx); }
    }
}

}  // namespace
}  // namespace bfp
