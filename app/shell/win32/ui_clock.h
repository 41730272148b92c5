#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace bfp::shell {

// Time and one-shot timers on the UI thread, so the shell and the web-view
// host can wait without blocking the event loop; tests put in their own.
struct UiClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    // Calls fn once on the UI thread after delay; dropping the handle first
    // cancels it.
    std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::function<void()> fn)>
        after;
};

}  // namespace bfp::shell
