#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace bfp {

// Wakes one waiter. A wake-up given while nobody waits is kept (at most one),
// so the next wait returns at once.
class Notify {
  public:
    void notify_one() {
        std::lock_guard lock(m_);
        pending_ = true;
        cv_.notify_one();
    }

    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return pending_; });
        pending_ = false;
    }

    // Waits until notified (true) or until the deadline passes (false).
    template <class Clock, class Duration>
    bool wait_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(m_);
        if (!cv_.wait_until(lock, deadline, [&] { return pending_; }))
            return false;
        pending_ = false;
        return true;
    }

    // Waits until notified (true) or until stop fires (false); a wake-up that
    // arrives together with the stop is taken.
    bool wait(std::stop_token stop) {
        // Registered before the lock is taken: a stop already requested runs
        // the callback at once, and it takes the lock itself.
        std::stop_callback wake(stop, [this] {
            std::lock_guard lock(m_);
            cv_.notify_all();
        });
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return pending_ || stop.stop_requested(); });
        if (!pending_)
            return false;
        pending_ = false;
        return true;
    }

    // Takes a pending wake-up without waiting.
    bool try_take() {
        std::lock_guard lock(m_);
        bool was = pending_;
        pending_ = false;
        return was;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool pending_ = false;
};

}  // namespace bfp
