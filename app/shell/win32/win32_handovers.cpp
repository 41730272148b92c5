/*
 * Connects the single-instance listener to the event loop. Each hand-over is posted to the loop,
 * and the listener's thread blocks until the loop has taken it, the shell has refused, or five
 * seconds have passed. A shared Gate carries that state between threads; refuse() closes it, and
 * listen() opens it again.
 */
#include "shell/win32/win32_handovers.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "build_settings.h"
#include "log/logging.h"

namespace bfp::shell {

namespace {

// How long a second launch's hand-over waits for the event loop; the launch
// itself waits 10 s for the answer.
constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);

}  // namespace

void Win32Handovers::listen(Post post, Take take) {
    if (!instance_)
        return;
    {
        std::lock_guard lock(gate_->m);
        gate_->closed = false;
    }
    auto gate = gate_;
    // The listener's thread waits until the event loop took the hand-over or
    // the shell began to quit.
    auto listening = instance_->listen([post = std::move(post), take = std::move(take),
                                        gate](Handover handover) -> bool {
        // Empty means the posted task has not run yet; true means taken, false means refused
        // because the gate was closed.
        auto taken = std::make_shared<std::optional<bool>>();  // guarded by gate->m
        bool posted = false;
        if (post) {
            posted = post([gate, taken, take, h = std::move(handover)]() mutable {
                bool accept = false;
                {
                    std::lock_guard lock(gate->m);
                    accept = !gate->closed;
                }
                if (accept && take)
                    take(std::move(h));
                {
                    std::lock_guard lock(gate->m);
                    *taken = accept;
                }
                gate->cv.notify_all();
            });
        }
        if (!posted)
            return false;
        std::unique_lock lock(gate->m);
        // Wakes when the task has run or refuse() has closed the gate. After a timeout with
        // neither, value_or gives false, so the second launch is told no.
        gate->cv.wait_for(lock, HANDOVER_WAIT, [&] { return taken->has_value() || gate->closed; });
        return taken->value_or(false);
    });
    if (!listening)
        log::get(log::APP)->warn("second launches cannot reach this one: {}",
                                 listening.error().message);
}

void Win32Handovers::refuse() {
    {
        std::lock_guard lock(gate_->m);
        gate_->closed = true;
    }
    gate_->cv.notify_all();
}

void Win32Handovers::release() {
    if (instance_)
        instance_->release();
}

bool Win32Handovers::acquire_again(const Handover& self) {
    auto instance = std::make_unique<Win32SingleInstance>(std::string(build::APP_IDENTIFIER));
    auto outcome = instance->acquire(self);
    // A failed acquire or any outcome other than Primary leaves instance_ unchanged and returns
    // false.
    if (!outcome || !std::holds_alternative<Win32SingleInstance::Primary>(outcome.value()))
        return false;
    instance_ = std::move(instance);
    return true;
}

}  // namespace bfp::shell
