#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "pairing_replies/pairing_replies.h"
#include "util/result.h"

// The server requests of pairing and unpairing.
namespace bfp::app {

// Total time limit of the pairing requests (connect 10 s).
inline constexpr std::uint64_t PAIRING_TIMEOUT_SECS = 30;

// POST "/companion/agent-pairing.json" with {"name","shop"}, no credentials.
Result<AgentPairingStart, ApiError> start_agent_pairing(const HttpClient& client,
                                                        std::string_view api_base,
                                                        std::string_view shop,
                                                        std::string_view host_name);

// GET "/companion/agent-pairing/{request_id}/status.json" with the poll token.
// A reply the reader refuses is InvalidResponse "malformed pairing status: {}";
// an approval whose token has not the device-token form is InvalidResponse
// "unexpected token format".
Result<AgentPairingStatus, ApiError> fetch_agent_pairing_status(const HttpClient& client,
                                                                std::string_view api_base,
                                                                std::string_view request_id,
                                                                std::string_view poll_token);

// POST "/companion/pair.json" with {"code","kind","name"}, no credentials.
Result<PairResponse, ApiError> redeem_pairing_code(const HttpClient& client,
                                                   std::string_view api_base, std::string_view code,
                                                   std::string_view host_name);

// DELETE "/companion/device.json" with the device token; every outcome is
// dropped.
void delete_device_on_server(std::string_view api_base, std::string token);

// The JSON bodies as sent: compact, keys in ascending byte order.
std::string pairing_start_body(std::string_view host_name, std::string_view shop);
std::string pair_code_body(std::string_view code, std::string_view host_name);

}  // namespace bfp::app
