#include "shell/win32/win32_held_events.h"

namespace bfp::shell {

void HeldEvents::hold(const std::string& event, std::string script) {
    held_[event] = std::move(script);
    if (timer_.armed() || !clock_.after)
        return;
    // The handle is ours: dropping it with this object cancels the timer.
    timer_ = clock_.after(HELD_EVENT_DELAY, [this] { flush(); });
}

void HeldEvents::flush() {
    timer_.reset();
    auto held = std::move(held_);
    held_.clear();
    for (const auto& [event, script] : held)
        deliver_(script);
}

void HeldEvents::clear() {
    timer_.reset();
    held_.clear();
}

}  // namespace bfp::shell
