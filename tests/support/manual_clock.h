#pragma once

#include <chrono>
#include <mutex>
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
        if (stop.stop_requested()) return false;
        std::lock_guard lock(m_);
        sleeps_.push_back(d);
        now_ += d;
        return true;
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

    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(m_);
        return sleeps_;
    }

private:
    mutable std::mutex m_;
    Instant now_{std::chrono::hours(1000)};
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace bfp::test
