#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace bfp::shell {

// One pending one-shot timer of the UI thread, owned by whoever armed it:
// destroying or resetting the handle cancels the timer if it has not fired.
// An empty handle, and one whose timer fired or was cancelled, is not armed.
class UiTimer {
  public:
    // What the clock and the handle share for one timer; used on the UI thread only.
    struct Slot {
        bool armed = true;
        // Called once when the handle cancels a timer that is still armed.
        std::function<void()> cancel;
    };

    UiTimer() = default;
    explicit UiTimer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    ~UiTimer() { reset(); }
    UiTimer(UiTimer&& other) noexcept : slot_(std::move(other.slot_)) {}
    UiTimer& operator=(UiTimer&& other) noexcept {
        if (this != &other) {
            reset();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    UiTimer(const UiTimer&) = delete;
    UiTimer& operator=(const UiTimer&) = delete;

    bool armed() const { return slot_ && slot_->armed; }
    void reset() {
        auto slot = std::move(slot_);
        slot_.reset();
        if (slot && slot->armed) {
            slot->armed = false;
            if (slot->cancel)
                slot->cancel();
        }
    }

  private:
    std::shared_ptr<Slot> slot_;
};

// Time and one-shot timers on the UI thread, so the shell and the web-view
// host can wait without blocking the event loop; tests put in their own.
struct UiClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    // Calls fn once on the UI thread after delay, unless the handle was
    // dropped first. A clock that cannot set the timer returns an empty handle.
    std::function<UiTimer(std::chrono::milliseconds delay, std::function<void()> fn)> after;
};

}  // namespace bfp::shell
