#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/win32/win32_single_instance.h"

namespace bfp::shell {

// The single-instance lock and the hand-overs of second launches. A hand-over
// is acknowledged only once the event loop has taken it; a quitting instance
// refuses them, so the launch waits for the lock and starts itself.
class Win32Handovers {
  public:
    // Runs fn on the event-loop thread; false when the loop cannot be reached.
    using Post = std::function<bool(std::function<void()>)>;
    // Runs on the event-loop thread with a hand-over that was accepted.
    using Take = std::function<void(Handover)>;

    explicit Win32Handovers(std::unique_ptr<Win32SingleInstance> instance)
        : instance_(std::move(instance)) {}

    void listen(Post post, Take take);
    void refuse();
    // Lets the next launch in.
    void release();
    // After release(): takes the lock again, unless a launch in between holds it.
    bool acquire_again(const Handover& self);

  private:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool closed = false;
    };

    std::unique_ptr<Win32SingleInstance> instance_;
    // Shared with the listener's thread, which may outlive a hand-over's wait.
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace bfp::shell
