#include <chrono>
#include <thread>

#include "update/update_loop.h"
#include "update_app_fixture.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds UPTODATE = std::chrono::seconds(5);

class UpdateLoop : public UpdateAppFixture {};

TEST_F(UpdateLoop, TimedPassesComeAMinuteAfterStartThenEverySixHours) {
    clock->block_after(3);
    start_paired();
    ASSERT_TRUE(clock->wait_blocked());
    EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{FIRST, INTERVAL, INTERVAL}));
    EXPECT_EQ(manifest_requests.load(), 3);
    // A timed pass that finds nothing newer never shows "uptodate".
    for (const auto& v : update_views())
        EXPECT_NE(v["state"], "uptodate") << v;
    EXPECT_EQ(update_now(), view("idle"));
}

TEST_F(UpdateLoop, ARequestInTheFirstMinuteRunsAtOnceAndRestartsTheSixHours) {
    clock->block_waits_of(FIRST);
    clock->block_waits_of(INTERVAL);
    start_paired();
    ASSERT_TRUE(clock->wait_blocked_total(1));
    EXPECT_EQ(manifest_requests.load(), 0);

    check_for_updates();
    ASSERT_TRUE(clock->wait_blocked_total(2));
    EXPECT_EQ(manifest_requests.load(), 1);
    // The first minute is not waited out again: the next pass is six hours
    // after the manual one (its 5 s "uptodate" included).
    EXPECT_EQ(clock->requested(), (std::vector<milliseconds>{FIRST, UPTODATE, INTERVAL}));
    EXPECT_EQ(update_now(), view("idle"));
}

TEST_F(UpdateLoop, RequestsDuringAPassGiveExactlyOneMorePass) {
    clock->block_waits_of(FIRST);
    clock->block_waits_of(INTERVAL);
    start_paired();
    ASSERT_TRUE(clock->wait_blocked_total(1));

    manifest_gate.close();
    check_for_updates();
    ASSERT_TRUE(manifest_gate.wait_for_waiter());
    for (int i = 0; i < 3; ++i)
        check_for_updates();
    manifest_gate.open();

    ASSERT_TRUE(eventually([&] { return manifest_requests.load() == 2; }));
    ASSERT_TRUE(eventually([&] {
        auto r = clock->requested();
        return r.size() == 4 && r.back() == INTERVAL;
    }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(manifest_requests.load(), 2);
    // Both passes were manual: each showed "uptodate" for its 5 s, and the
    // stored request started the second at once, with no timer between.
    const auto r = clock->requested();
    EXPECT_EQ(r, (std::vector<milliseconds>{FIRST, UPTODATE, UPTODATE, INTERVAL}));
    EXPECT_TRUE(eventually([&] { return update_now() == view("idle"); }));
}

TEST_F(UpdateLoop, APassRunsWhetherOrNotTheAgentIsPaired) {
    clock->block_after(1);
    write_config({{"api_base", service.base_url()}});
    start();
    ASSERT_TRUE(clock->wait_blocked());
    EXPECT_EQ(manifest_requests.load(), 1);
}

// A clock whose timer completes together with a check request.
class TieClock final : public Clock {
  public:
    explicit TieClock(Notify& n) : notify_(n) {}
    Instant now() override { return {}; }
    bool sleep_for(milliseconds, std::stop_token) override {
        notify_.notify_one();
        return true;
    }
    std::uint64_t unix_ms() override { return 0; }

  private:
    Notify& notify_;
};

TEST(UpdateLoopWait, WhenTimerAndRequestAreReadyTogetherEitherMayWin) {
    for (bool timer_wins : {true, false}) {
        Notify notify;
        TieClock tie(notify);
        int asked = 0;
        const bool manual = app::wait_for_next_pass(tie, notify, std::chrono::seconds(21600), [&] {
            ++asked;
            return timer_wins;
        });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(manual, !timer_wins);
        // A request the timer beat stays stored: the next wait ends at once.
        EXPECT_EQ(notify.try_take(), timer_wins);
    }
}

TEST(UpdateLoopWait, ARequestEndsAWaitAndAStoredOneEndsTheNextAtOnce) {
    Notify notify;
    ManualClock blocked;
    blocked.block_after(0);
    std::thread requester([&] {
        ASSERT_TRUE(blocked.wait_blocked());
        notify.notify_one();
    });
    EXPECT_TRUE(app::wait_for_next_pass(blocked, notify, std::chrono::seconds(60), nullptr));
    requester.join();

    notify.notify_one();
    notify.notify_one();  // a second request adds nothing
    EXPECT_TRUE(app::wait_for_next_pass(blocked, notify, std::chrono::seconds(60), nullptr));
    EXPECT_FALSE(notify.try_take());
}

TEST(UpdateLoopWait, TheTimerAloneGivesATimedPass) {
    Notify notify;
    ManualClock instant;
    EXPECT_FALSE(app::wait_for_next_pass(instant, notify, std::chrono::seconds(60), nullptr));
    EXPECT_EQ(instant.sleeps(), (std::vector<milliseconds>{FIRST}));
}

}  // namespace
}  // namespace bfp::test
