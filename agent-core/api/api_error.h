#pragma once

#include <cstdint>
#include <string>

#include "api/http_transport.h"

namespace bfp {

// The error of every server call. display() is the text users see.
struct ApiError {
    enum class Kind { Network, Unauthorized, Server, InvalidResponse };

    Kind kind = Kind::Network;
    // Network: the HTTP client's description; Server: the message;
    // InvalidResponse: the message.
    std::string message;
    // Server: the failed reply's status code.
    std::uint16_t status = 0;

    static ApiError network(const http::Error& e);
    static ApiError network(std::string description);
    static ApiError unauthorized();
    static ApiError server(std::uint16_t status, std::string message);
    static ApiError invalid_response(std::string message);

    std::string display() const;
    bool operator==(const ApiError&) const = default;
};

}  // namespace bfp
