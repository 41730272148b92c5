#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/api_error.h"
#include "util/result.h"

namespace bfp {

// The server's reply to a pairing by code, and the content of an approved
// browser pairing.
struct PairResponse {
    std::string token;
    std::string device_id;
    std::string shop;
    std::optional<std::string> name;
    std::optional<std::string> kind;  // read, not used

    bool operator==(const PairResponse&) const = default;
};

// The server's reply to the start of a browser pairing.
struct AgentPairingStart {
    std::string request_id;
    std::string poll_token;
    std::string user_code;
    std::string browser_url;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;

    bool operator==(const AgentPairingStart&) const = default;
};

// One status poll's reply; "status" names the kind.
struct AgentPairingStatus {
    struct Pending {
        bool seen = false;
        std::optional<std::uint64_t> retry_in;
        bool operator==(const Pending&) const = default;
    };
    struct Failed {
        std::string code;
        bool operator==(const Failed&) const = default;
    };
    struct Approved {
        PairResponse pair;
        bool operator==(const Approved&) const = default;
    };

    std::variant<Pending, Failed, Approved> kind;
    bool operator==(const AgentPairingStatus&) const = default;
};

// The readers fail with their own message, as the status poll shows it.
Result<AgentPairingStatus, std::string> deserialize_agent_pairing_status(std::string_view text);
Result<PairResponse, std::string> read_pair_response(std::string_view text);
Result<AgentPairingStart, std::string> read_agent_pairing_start(std::string_view text);

// The longest device token taken: far beyond any the server issues, and a
// header value every HTTP client still sends.
inline constexpr std::size_t DEVICE_TOKEN_MAX_BYTES = 4096;

// The device token begins with DEVICE_TOKEN_PREFIX. A token holding a control
// character (C0, DEL or C1), or longer than DEVICE_TOKEN_MAX_BYTES, is refused
// too: it would end up in a header value and in the credential store.
bool check_device_token_form(std::string_view token);

// check_device_token_form as the error both pairing roads fail with:
// ApiError::InvalidResponse "unexpected token format".
Result<void, ApiError> require_device_token_form(std::string_view token);

// What both pairing roads check before storing anything: the token's form,
// then a device id that is not empty (an empty one would be saved as a pairing
// no worker ever starts for), else ApiError::InvalidResponse "empty device id".
Result<void, ApiError> require_usable_pairing(const PairResponse& pair);

}  // namespace bfp
