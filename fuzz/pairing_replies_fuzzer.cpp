// The pairing replies: start of a browser pairing, its status polls and the
// reply to a pairing by code.
#include "fuzz_input.h"
#include "pairing_replies/pairing_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = bfp::fuzz::text(data, size);
    if (auto status = bfp::deserialize_agent_pairing_status(body)) {
        if (const auto* approved = std::get_if<bfp::AgentPairingStatus::Approved>(&status->kind))
            (void)bfp::check_device_token_form(approved->pair.token);
    }
    if (auto pair = bfp::read_pair_response(body))
        (void)bfp::require_device_token_form(pair->token);
    (void)bfp::read_agent_pairing_start(body);
    return 0;
}
