#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/win32/win32_held_events.h"
#include "shell/win32/win32_ui_clock.h"

namespace {

using bfp::shell::HeldEvents;
using bfp::shell::UiClock;
using bfp::shell::UiTimer;
using namespace std::chrono_literals;

// The one timer HeldEvents asks for, fired by the test.
struct OneTimer {
    std::function<void()> fn;
    std::shared_ptr<UiTimer::Slot> slot;
    std::chrono::milliseconds delay{};
    int asked = 0;

    UiClock clock() {
        UiClock c;
        c.after = [this](std::chrono::milliseconds d, std::function<void()> f) {
            slot = std::make_shared<UiTimer::Slot>();
            fn = std::move(f);
            delay = d;
            ++asked;
            return UiTimer(slot);
        };
        return c;
    }
    bool pending() const { return fn && slot && slot->armed; }
    void fire() {
        ASSERT_TRUE(pending());
        auto f = std::move(fn);
        fn = nullptr;
        slot->armed = false;
        f();
    }
};

TEST(HeldEvents, KeepsTheNewestOfEachAndDeliversItAtTheLatestFiveSecondsLater) {
    OneTimer timer;
    std::vector<std::string> delivered;
    HeldEvents held(timer.clock(), [&](const std::string& s) { delivered.push_back(s); });

    held.hold("agent-state", "state 1");
    held.hold("agent-state", "state 2");
    held.hold("agent-state", "state 3");
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(timer.asked, 1);
    EXPECT_EQ(timer.delay, std::chrono::seconds(5));
    timer.fire();
    EXPECT_EQ(delivered, std::vector<std::string>{"state 3"});

    // The next record waits its own five seconds.
    held.hold("agent-state", "state 4");
    EXPECT_EQ(timer.asked, 2);
    EXPECT_EQ(delivered.size(), 1u);
    timer.fire();
    EXPECT_EQ(delivered.back(), "state 4");
}

TEST(HeldEvents, AFlushDeliversAtOnceAndAClearDropsWhatIsHeld) {
    OneTimer timer;
    std::vector<std::string> delivered;
    HeldEvents held(timer.clock(), [&](const std::string& s) { delivered.push_back(s); });

    held.hold("agent-state", "old");
    held.hold("agent-state", "new");
    held.flush();  // the window was shown, or an answer is due
    EXPECT_EQ(delivered, std::vector<std::string>{"new"});
    EXPECT_FALSE(timer.pending());
    held.flush();
    EXPECT_EQ(delivered.size(), 1u);

    held.hold("agent-state", "for a lost page");
    held.clear();
    EXPECT_FALSE(timer.pending());
    held.flush();
    EXPECT_EQ(delivered.size(), 1u);
}

// Runs the thread's messages (the real clock's timers among them) until done
// says so; false if the thread's queue ended first.
bool pump_until(const std::function<bool()>& done) {
    MSG message;
    while (!done()) {
        if (GetMessageW(&message, nullptr, 0, 0) <= 0)
            return false;
        DispatchMessageW(&message);
    }
    return true;
}

TEST(Win32UiClock, AHandleIsArmedUntilItsTimerFiresAndDroppingItCancels) {
    const UiClock clock = bfp::shell::win32_ui_clock();
    bool first = false, second = false;
    UiTimer cancelled = clock.after(20ms, [&] { first = true; });
    UiTimer kept = clock.after(200ms, [&] { second = true; });
    EXPECT_TRUE(cancelled.armed());
    EXPECT_TRUE(kept.armed());
    cancelled.reset();
    EXPECT_FALSE(cancelled.armed());
    ASSERT_TRUE(pump_until([&] { return second; }));
    EXPECT_FALSE(first) << "a dropped timer fired";
    EXPECT_FALSE(kept.armed());
    EXPECT_FALSE(UiTimer().armed());
}

// A hidden page whose records come more often than the delay still gets the
// newest one once the delay has passed since the first was held.
TEST(HeldEvents, WithTheRealClockRecordsEverySecondAreDeliveredAfterTheDelay) {
    const UiClock clock = bfp::shell::win32_ui_clock();
    std::vector<std::string> delivered;
    HeldEvents held(clock, [&](const std::string& s) { delivered.push_back(s); });
    // Six times the delay: long enough that only a timer armed again on every
    // record delivers nothing.
    constexpr int RECORDS = 30;
    int records = 0;
    UiTimer next;
    std::function<void()> hold_next = [&] {
        ++records;
        held.hold("agent-state", "state " + std::to_string(records));
        if (records < RECORDS)
            next = clock.after(1s, hold_next);
    };
    hold_next();
    ASSERT_TRUE(pump_until([&] { return !delivered.empty() || records >= RECORDS; }));
    ASSERT_FALSE(delivered.empty()) << "nothing delivered while records kept coming";
    EXPECT_LT(records, RECORDS);
    EXPECT_EQ(delivered.back(), "state " + std::to_string(records));
}

}  // namespace
