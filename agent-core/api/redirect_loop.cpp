/*
 * Follows one request's redirects. It parses the request address, sends one hop at a time through
 * HopSender, and reads each "location" against the address that answered. It refuses excess or
 * downgrading redirects and rewrites the request with prepare_redirect_hop before the next hop. A
 * single deadline, taken before the first hop, bounds all of them.
 */
#include "api/redirect_loop.h"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "api/redirect_hop.h"

namespace bfp::http {
namespace {

using Clock = std::chrono::steady_clock;

Result<Response, Error> run_hops(const Request& request, const ClientSettings& settings,
                                 HopSender& hops, const std::stop_token& stop) {
    auto current = parse_url(request.url);
    if (!current)
        return make_err(Error{ErrorKind::Builder, std::nullopt, "not an absolute http(s) address"});
    const auto deadline = Clock::now() + settings.total_timeout;

    Request hop = request;
    // redirects counts the redirects already followed. With max_redirects 2, the third redirect
    // reply fails; with 0, any redirect that carries a location fails.
    for (int redirects = 0;; ++redirects) {
        hop.url = current->text();
        if (stop.stop_requested())
            return make_err(Error{ErrorKind::Cancelled, hop.url, "cancelled"});
        // Under a millisecond left is none: libcurl takes a limit of 0 for no limit.
        if (std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                .count() <= 0) {
            return make_err(Error{ErrorKind::Send, hop.url, "total time limit reached"});
        }
        auto reply = hops.send_hop(hop, *current, stop, deadline);
        if (!reply)
            return make_err(std::move(reply).error());

        Response response = std::move(reply).value();
        // The reply records the normalized address that gave it, which after redirects differs
        // from request.url.
        response.url = hop.url;
        const auto location = response.header("location");
        // A redirect status without a location is returned as a response and not as an error.
        if (response.body_error || !is_redirect(response.status) || !location)
            return response;

        if (redirects >= settings.max_redirects)
            return make_err(Error{ErrorKind::Redirect, hop.url, "too many redirects"});
        auto next = resolve_reference(*current, *location);
        if (!next)
            return make_err(Error{ErrorKind::Redirect, hop.url, "bad redirect target"});
        if (leaves_https(*current, *next))
            return make_err(Error{ErrorKind::Redirect, hop.url, "redirect from https to http"});
        prepare_redirect_hop(response.status, *current, *next, hop.method, hop.body, hop.headers);
        current = std::move(next);
    }
}

}  // namespace

Result<Response, Error> follow_redirects(const Request& request, const ClientSettings& settings,
                                         HopSender& hops, const std::stop_token& stop) {
    // An allocation failure in any hop becomes a Body error tagged with the first request's
    // address.
    try {
        return run_hops(request, settings, hops, stop);
    } catch (const std::bad_alloc&) {
        return make_err(Error{ErrorKind::Body, request.url, "out of memory"});
    }
}

}  // namespace bfp::http
