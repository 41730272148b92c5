#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "api/api_error.h"
#include "pairing_replies/pairing_replies.h"
#include "state/app.h"
#include "util/watch.h"

// The poll of one browser pairing: asks the server at intervals whether the
// store approved, and ends cancelled, expired, refused, failed or approved.
namespace bfp::app {

inline constexpr std::uint64_t PAIRING_GRACE_SECS = 360;
inline constexpr std::uint64_t TRANSIENT_DELAY_MAX_SECS = 30;

inline constexpr const char* EXPIRED_UNSEEN_TEXT =
    "The link expired without being approved. Check that the shop address is spelled "
    "correctly, that Bramblefield is installed on that store, that you're logged into that "
    "store in your browser, and that your plan includes Dispatch Desk.";
inline constexpr const char* EXPIRED_SEEN_TEXT =
    "The approval page was opened but not approved before the link expired — ask the person "
    "with admin access to that store to click Connect, then try again.";
inline constexpr const char* COMPANION_DISABLED_TEXT =
    "Companion devices are switched off for this store — enable them on the dashboard's "
    "Dispatch Desk page, then try again.";

// What pair_via_browser hands to the poll.
struct PairingPollInput {
    std::string request_id;
    std::string api_base;
    std::string poll_token;
    std::string host_name;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 1;  // at least 1
};

// Runs until the pairing ends; the cancel signal is noticed while waiting.
void pairing_poll_loop(AppHandle app, PairingPollInput input, WatchReceiver cancel);

// The texts a pairing ends with.
const char* expiry_text(bool seen);
std::string refusal_text(const std::string& code);

// The wait after the n-th transient failure in a row:
// min((n + 1) × interval, 30) seconds, without overflow.
std::uint64_t transient_delay(std::uint64_t failures, std::uint64_t interval);

// Waits for a server-given count of seconds, saturated to what the clock can
// hold; false when the stop fired first.
bool wait_seconds(Clock& clock, std::uint64_t seconds, std::stop_token stop);

}  // namespace bfp::app
