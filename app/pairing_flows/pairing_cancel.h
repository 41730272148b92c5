#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "state/app.h"
#include "state/app_state.h"

// Keeping the browser pairing's records consistent: only the poll of the
// pairing still pending can change the pairing view or finish a pairing.
namespace bfp::app {

inline constexpr std::uint64_t PAIRING_CANCEL_TIMEOUT_SECS = 10;

// Pairing view back to idle, the pending pairing aborted, the state emitted.
void reset_pairing(const AppHandle& app);

// Stops the pairing's poll and tells its server, without waiting for either.
void abort_pending_pairing(PendingPairing pending);

// DELETE "/companion/agent-pairing/{request_id}.json" with the poll token;
// best effort, every failure dropped. Blocks; abort_pending_pairing runs it
// as a detached task.
void cancel_pairing_on_server(std::string request_id, std::string poll_token, std::string api_base);

// Ends the pending pairing with a message on the page, when it is still the
// one with this request id; else changes nothing.
void fail_pairing(const AppHandle& app, std::string_view request_id, std::string message);

// Removes the pending pairing when its request id equals this one byte for
// byte. on_match runs in the same hold of the runtime lock, so a pairing's
// ending and its change of the view cannot be split by a newer pairing.
bool take_pairing_if(AppState& state, std::string_view request_id,
                     const std::function<void(RuntimeState&)>& on_match = {});

}  // namespace bfp::app
