/*
 * Gives the real steady time and wall time, and a sleep that a stop request cuts short.
 */
#include "util/clock.h"

#include <condition_variable>
#include <mutex>

#include "util/immortal.h"

namespace bfp {
namespace {

class SystemClock final : public Clock {
  public:
    Instant now() override { return std::chrono::steady_clock::now(); }

    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate never holds, so the wait ends only on timeout or stop; the result is true
        // only when the full time passed without a stop.
        return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
    }

    std::uint64_t unix_ms() override {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        // A wall clock set before 1970 gives a negative count, which becomes 0.
        return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }
};

}  // namespace

Clock& system_clock() {
    static Immortal<SystemClock> clock;
    return clock.get();
}

}  // namespace bfp
