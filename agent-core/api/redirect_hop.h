#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/http_transport.h"
#include "api/http_url.h"

namespace bfp::http {

bool is_redirect(std::uint16_t status);

// A redirect from "https" to "http" on a host that is not loopback: refused,
// since the reply (a label: a customer's name and address) would cross the
// network in the clear.
bool leaves_https(const Url& from, const Url& to);

// Turns the request that got a redirect into the next hop's request. The
// sensitive headers (the device token) go on only to the same scheme, host
// and port; a 303, and a 301 or 302 after a POST, go on as GET without a body.
// The redirect loop (redirect_loop.h) applies it between hops.
void prepare_redirect_hop(std::uint16_t status, const Url& from, const Url& to, std::string& method,
                          std::optional<std::string>& body, std::vector<Header>& headers);

}  // namespace bfp::http
