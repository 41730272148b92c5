/*
 * Tests how the server base is chosen from the configured value, which bases may use plain http,
 * and how wait_seconds hands a long wait to the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/address_rules.h"
#include "pairing_flows/pairing_poll.h"
#include "pairing_flows/server_base.h"
#include "support/manual_clock.h"

namespace bfp::app {
namespace {

// A value is blank when nothing is left after trimming whitespace, Unicode spaces such as U+3000
// included. The default applies only then, so "///" loses its slashes and yields an empty base.
TEST(ResolveApiBase, BlankMeansTheDefaultAndTrailingSlashesGo) {
    struct Case {
        std::optional<std::string> given;
        std::string base;
    };
    const Case cases[] = {
        {std::nullopt, "https://app.bramblefield.io"}, {"", "https://app.bramblefield.io"},
        {" \t\u3000", "https://app.bramblefield.io"},  {"  https://x.test///  ", "https://x.test"},
        {"https://x.test/api/", "https://x.test/api"}, {"///", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_api_base(c.given), c.base) << c.given.value_or("(none)");
}

TEST(CheckServerBase, HttpOnlyForLoopback) {
    struct Case {
        const char* base;
        bool allowed;
    };
    const Case cases[] = {
        {"https://app.bramblefield.io", true},
        {"HTTPS://App.Example", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://[::1]:9000", true},
        {"http://localhost:3000", true},
        {"http://LOCALHOST", true},
        {"http://app.bramblefield.io", false},
        {"http://128.0.0.1", false},
        {"http://10.0.0.5:8080", false},
        {"http://127.0.0.1.nip.io", false},
        {"http://localhost.example", false},
        {"http://[::2]", false},
        {"http://127.0.0.256", false},
        // Not an http(s) address at all: left to the request, which cannot be formed.
        {"", true},
        {"ftp://files.example", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address::check_server_base(c.base).ok(), c.allowed) << c.base;
    EXPECT_EQ(address::check_server_base("http://shop.example").error(),
              address::INSECURE_SERVER_TEXT);
}

// A wait of 2 × 86400 + 1 = 172801 s reaches the clock as two 24-hour sleeps and then 1 s, after
// the earlier 3 s wait. With a stop already requested the wait returns false.
TEST(WaitSeconds, LongWaitsGoToTheClockInDaySteps) {
    test::ManualClock clock;
    EXPECT_TRUE(wait_seconds(clock, 3, {}));
    EXPECT_TRUE(wait_seconds(clock, 2 * 86400 + 1, {}));
    using std::chrono::hours;
    using std::chrono::milliseconds;
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(3000), hours(24), hours(24),
                                                         milliseconds(1000)}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(wait_seconds(clock, 5, stop.get_token()));
}

}  // namespace
}  // namespace bfp::app
