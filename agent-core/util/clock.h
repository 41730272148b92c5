#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace bfp {

// Time as the job loop, the pairing poll and the updater see it. Tests swap in
// a clock whose waits return at once, so no test sleeps for real back-off times.
class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;

    virtual Instant now() = 0;
    // Waits for d; returns false when stop fired first.
    virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) = 0;
    // Wall-clock milliseconds since the Unix epoch; 0 for a clock set before it.
    virtual std::uint64_t unix_ms() = 0;
};

// The real clocks of the machine.
Clock& system_clock();

}  // namespace bfp
