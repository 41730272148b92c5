/*
 * Rules for one redirect step: which statuses redirect, when a hop falls from https to plain http
 * off loopback, and how the method, body and headers change for the next hop.
 */
#include "api/redirect_hop.h"

#include <algorithm>

#include "api/address_rules.h"

namespace bfp::http {
namespace {

void drop_headers(std::vector<Header>& headers, auto&& pred) {
    headers.erase(std::remove_if(headers.begin(), headers.end(), pred), headers.end());
}

}  // namespace

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool leaves_https(const Url& from, const Url& to) {
    return from.scheme == "https" && to.scheme == "http" && !address::is_loopback_host(to.host);
}

void prepare_redirect_hop(std::uint16_t status, const Url& from, const Url& to, std::string& method,
                          std::optional<std::string>& body, std::vector<Header>& headers) {
    if (!to.same_origin(from))
        drop_headers(headers, [](const Header& h) { return h.sensitive; });
    // 307 and 308 keep the method and body. 303 turns every method but HEAD into GET. 301 and 302
    // change only POST, so a PUT keeps its body.
    const bool to_get = (status == 303 && method != "HEAD") ||
                        ((status == 301 || status == 302) && method == "POST");
    if (to_get) {
        method = "GET";
        body.reset();
        drop_headers(headers, [](const Header& h) {
            return same_name(h.name, "content-type") || same_name(h.name, "content-length");
        });
    }
}

}  // namespace bfp::http
