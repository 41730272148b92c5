#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include "util/clock.h"

namespace bfp::test {

// A clock whose waits return at once and move its time forward, so loops with
// back-off and report timers run in milliseconds. Records every wait.
class ManualClock final : public Clock {
  public:
    Instant now() override {
        std::lock_guard lock(m_);
        return now_;
    }

    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        std::unique_lock lock(m_);
        requested_.push_back(d);
        if (stop.stop_requested())
            return false;
        if (sleeps_.size() >= limit_ || blocking_.count(d) != 0) {
            // Past the limit a wait behaves like a real, endless one: only stop ends it.
            ++blocked_;
            ++blocked_ever_;
            cv_.notify_all();
            cv_.wait(lock, stop, [] { return false; });
            --blocked_;
            return false;
        }
        sleeps_.push_back(d);
        now_ += d;
        cv_.notify_all();
        return true;
    }

    // After n instant waits, further waits block until their stop fires.
    void block_after(std::size_t n) {
        std::lock_guard lock(m_);
        limit_ = n;
    }

    // Waits of exactly this length always block until their stop fires.
    void block_waits_of(std::chrono::milliseconds d) {
        std::lock_guard lock(m_);
        blocking_.insert(d);
    }

    // Waits (real time, bounded) until n waits have blocked since the start.
    bool wait_blocked_total(std::size_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return blocked_ever_ >= n; });
    }

    // Waits (real time, bounded) until a wait is blocked past the limit.
    bool wait_blocked(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return blocked_ > 0; });
    }

    std::uint64_t unix_ms() override {
        std::lock_guard lock(m_);
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
    }

    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(m_);
        now_ += d;
    }

    // Every wait asked for, also those that blocked or were stopped.
    std::vector<std::chrono::milliseconds> requested() const {
        std::lock_guard lock(m_);
        return requested_;
    }

    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(m_);
        return sleeps_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    std::size_t limit_ = static_cast<std::size_t>(-1);
    int blocked_ = 0;
    std::size_t blocked_ever_ = 0;
    std::set<std::chrono::milliseconds> blocking_;
    Instant now_{std::chrono::hours(1000)};
    std::vector<std::chrono::milliseconds> sleeps_;
    std::vector<std::chrono::milliseconds> requested_;
};

}  // namespace bfp::test
