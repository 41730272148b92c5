#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/win32/win32_held_events.h"

namespace {

using bfp::shell::HeldEvents;
using bfp::shell::UiClock;

// The one timer HeldEvents asks for, fired by the test.
struct OneTimer {
    std::function<void()> fn;
    std::weak_ptr<void> alive;
    std::chrono::milliseconds delay{};
    int asked = 0;

    UiClock clock() {
        UiClock c;
        c.after = [this](std::chrono::milliseconds d, std::function<void()> f) {
            auto handle = std::make_shared<int>(0);
            fn = std::move(f);
            alive = handle;
            delay = d;
            ++asked;
            return std::shared_ptr<void>(handle);
        };
        return c;
    }
    bool pending() const { return fn && !alive.expired(); }
    void fire() {
        ASSERT_TRUE(pending());
        auto f = std::move(fn);
        fn = nullptr;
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

}  // namespace
