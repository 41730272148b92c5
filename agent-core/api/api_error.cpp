/*
 * Builds each ApiError kind and turns it into the text a user reads.
 */
#include "api/api_error.h"

namespace bfp {

ApiError ApiError::network(const http::Error& e) {
    // The message is the HTTP error's full describe() text, with its address when one is known.
    return network(e.describe());
}

ApiError ApiError::network(std::string description) {
    // The status is 0 for every kind except Server.
    return {Kind::Network, std::move(description), 0};
}

ApiError ApiError::unauthorized() {
    return {Kind::Unauthorized, {}, 0};
}

ApiError ApiError::server(std::uint16_t status, std::string message) {
    return {Kind::Server, std::move(message), status};
}

ApiError ApiError::invalid_response(std::string message) {
    return {Kind::InvalidResponse, std::move(message), 0};
}

std::string ApiError::display() const {
    switch (kind) {
        case Kind::Network:
            return "network error: " + message;
        case Kind::Unauthorized:
            // The stored message is ignored for this kind; the text is always fixed.
            return "device token rejected \u2014 pairing revoked?";
        case Kind::Server:
            return message;
        case Kind::InvalidResponse:
            return "invalid server response: " + message;
    }
    // Reached only for a kind value outside the enumeration.
    return message;
}

}  // namespace bfp
