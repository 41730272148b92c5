#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

#include "util/clock.h"

namespace bfp {

// Waits the server gives (retry_in, interval, expires_in) are any 64-bit count of
// seconds; as clock durations they saturate at the largest the clock can hold
// instead of wrapping round to a short or negative wait.
template <class Duration = Clock::Instant::duration>
constexpr Duration saturating_seconds(std::uint64_t seconds) {
    using Rep = typename Duration::rep;
    static_assert(Duration::period::num == 1, "sub-second or second ticks only");
    constexpr auto per_second = static_cast<std::uint64_t>(Duration::period::den);
    constexpr auto max_seconds =
        static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()) / per_second;
    if (seconds > max_seconds)
        return Duration::max();
    return Duration(static_cast<Rep>(seconds * per_second));
}

// t + d, held at the latest instant the clock can hold.
inline Clock::Instant saturating_add(Clock::Instant t, Clock::Instant::duration d) {
    if (d > Clock::Instant::duration::zero() && t > Clock::Instant::max() - d)
        return Clock::Instant::max();
    if (d < Clock::Instant::duration::zero() && t < Clock::Instant::min() - d)
        return Clock::Instant::min();
    return t + d;
}

}  // namespace bfp
