/*
 * Checks that web_view_backoff waits 2^(n-1) seconds after n failed tries (1, 2, 4 … 32 s) and
 * stays at 60 s from the seventh try on, even for very large counts.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "shell/win32/win32_web_view_recovery.h"

namespace {

using bfp::shell::web_view_backoff;

TEST(WebViewRecovery, WaitsLongerAfterEachFailedTryUpToAMinute) {
    struct Case {
        int failed;
        long long seconds;
    };
    const Case cases[] = {{1, 1},  {2, 2},  {3, 4},  {4, 8},    {5, 16},
                          {6, 32}, {7, 60}, {8, 60}, {100, 60}, {1000000, 60}};
    for (const Case& c : cases)
        EXPECT_EQ(web_view_backoff(c.failed).count(), c.seconds) << c.failed << " failed";
}

}  // namespace
