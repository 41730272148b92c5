#pragma once

#include <chrono>
#include <stop_token>

#include "api/http_transport.h"
#include "api/http_url.h"
#include "util/result.h"

namespace bfp::http {

// One request on the wire and its reply, as a platform's transport makes it;
// it never follows a redirect itself. The loop below calls it once a hop.
class HopSender {
  public:
    virtual ~HopSender() = default;
    // Sends request (its url is url.text(); its body limits are the first
    // request's) and gives the status, headers and body, a body that could
    // not be read as body_error, or the error of a hop that got no reply.
    // Returns promptly with ErrorKind::Cancelled when stop fires, and by the
    // deadline of the whole exchange at the latest.
    virtual Result<Response, Error> send_hop(const Request& request, const Url& url,
                                             const std::stop_token& stop,
                                             std::chrono::steady_clock::time_point deadline) = 0;
};

// Sends request through hops and follows its redirects: at most
// settings.max_redirects of them, all within settings.total_timeout. Each
// target is read against the address that answered; a redirect from https
// to http off loopback is refused; the next hop's request is the last one as
// prepare_redirect_hop rewrites it (the device token stays on its origin).
// A reply with a body error, or with no "location", ends the exchange.
Result<Response, Error> follow_redirects(const Request& request, const ClientSettings& settings,
                                         HopSender& hops, const std::stop_token& stop);

}  // namespace bfp::http
