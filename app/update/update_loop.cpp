#include "update/update_loop.h"

#include <exception>
#include <random>
#include <stop_token>
#include <thread>

#include "update/update_cycle.h"
#include "util/task.h"

namespace bfp::app {
namespace {

bool fair_coin() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::bernoulli_distribution(0.5)(gen);
}

}  // namespace

bool wait_for_next_pass(Clock& clock, Notify& notify, std::chrono::seconds wait,
                        const std::function<bool()>& timer_wins) {
    // A request stored during the last pass starts the next one at once; no
    // timer is started for a wait that cannot happen.
    if (notify.try_take())
        return true;
    std::stop_source timer_fired;
    std::jthread timer([&clock, &timer_fired, wait](std::stop_token drop) {
        if (clock.sleep_for(wait, drop))
            timer_fired.request_stop();
    });
    bool notified = notify.wait(timer_fired.get_token());
    timer.request_stop();
    timer.join();
    const bool timer_done = timer_fired.stop_requested();
    if (!notified)
        notified = notify.try_take();
    if (notified && timer_done) {
        if (timer_wins ? timer_wins() : fair_coin()) {
            notify.notify_one();  // the request stays stored for the next wait
            return false;
        }
        return true;
    }
    return notified;
}

void update_loop(AppHandle app) {
    const std::shared_ptr<Notify> notify = app->state().update_notify;
    const std::shared_ptr<Clock> clock = app->services().update_clock;
    std::chrono::seconds wait = FIRST_CHECK_DELAY;
    for (;;) {
        const bool manual =
            wait_for_next_pass(*clock, *notify, wait, app->services().update_timer_wins);
        // A fault inside a pass must not end the loop: it ends that pass only.
        try {
            run_update_cycle(app, manual);
        } catch (const std::exception& e) {
            fail_update_check(*app, e.what());
        } catch (...) {
            fail_update_check(*app, "unknown failure");
        }
        wait = CHECK_INTERVAL;
    }
}

void spawn_update_loop(const AppHandle& app) {
    // Unowned: it has no stop signal and ends only with the process, which never awaits it.
    spawn_detached([app = AppHandle(app)]() { update_loop(app); });
}

}  // namespace bfp::app
