#include "shell/win32/win32_ui_clock.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "log/logging.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

namespace {

struct Pending {
    std::shared_ptr<UiTimer::Slot> slot;
    std::function<void()> fn;
};

// Timers of the UI thread, by their system id. Never destroyed: a timer
// handle may be dropped while the process ends.
std::map<UINT_PTR, Pending>& pending() {
    static auto* timers = new std::map<UINT_PTR, Pending>();
    return *timers;
}

void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD) noexcept {
    KillTimer(nullptr, id);
    auto& timers = pending();
    auto it = timers.find(id);
    if (it == timers.end())
        return;
    auto fn = std::move(it->second.fn);
    // Disarmed before the task runs: the task may drop or replace its own handle.
    it->second.slot->armed = false;
    timers.erase(it);
    try {
        fn();
    } catch (...) {
        log::get(log::APP)->error("a timer's task failed");
    }
}

UiTimer after(std::chrono::milliseconds delay, std::function<void()> fn) {
    const auto ms = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(
        delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    const UINT_PTR id = SetTimer(nullptr, 0, ms, &fire);
    if (!id) {
        log::get(log::APP)->error("cannot set a timer: {}", win32_error_text(GetLastError()));
        return UiTimer();
    }
    auto slot = std::make_shared<UiTimer::Slot>();
    // The system may hand the id out again once the timer fired; a slot that
    // is still armed is this timer's own entry.
    slot->cancel = [id] {
        KillTimer(nullptr, id);
        pending().erase(id);
    };
    pending()[id] = Pending{slot, std::move(fn)};
    return UiTimer(std::move(slot));
}

}  // namespace

UiClock win32_ui_clock() {
    UiClock clock;
    clock.now = [] { return std::chrono::steady_clock::now(); };
    clock.after = &after;
    return clock;
}

}  // namespace bfp::shell
