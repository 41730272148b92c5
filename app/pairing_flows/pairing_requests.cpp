/*
 * Builds the request bodies and calls for the pairing endpoints, turning each reply into a typed
 * result or an ApiError. Pairing start and code redemption post JSON through post_json. The status
 * poll sends the poll token and device deletion the device token. Every body is serialized by
 * body_text, so formatting and the handling of invalid UTF-8 are the same for each request.
 */
#include "pairing_flows/pairing_requests.h"

#include <nlohmann/json.hpp>

#include "api/path_segment.h"
#include "json/strict_json.h"

namespace bfp::app {

namespace {

// Sent as "kind" only when a code is redeemed; the browser start body has no kind.
constexpr std::string_view PAIR_KIND = "print_agent";

// Compact, keys in byte order; a host name that is not UTF-8 is sent with
// U+FFFD in place of its bad bytes rather than failing the pairing.
std::string body_text(const json::Value& body) {
    return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Result<std::string, ApiError> post_json(const HttpClient& client, std::string_view api_base,
                                        std::string_view path, std::string body) {
    // The path is appended to the base by join_url; the body and its JSON content type are set by
    // set_json_body.
    http::Request request = plain_request("POST", join_url(api_base, path));
    set_json_body(request, std::move(body));
    return fetch_body(client, request);
}

}  // namespace

std::string pairing_start_body(std::string_view host_name, std::string_view shop) {
    json::Value body = json::Value::object();
    body["name"] = std::string(host_name);
    body["shop"] = std::string(shop);
    return body_text(body);
}

std::string pair_code_body(std::string_view code, std::string_view host_name) {
    json::Value body = json::Value::object();
    body["code"] = std::string(code);
    body["kind"] = std::string(PAIR_KIND);
    body["name"] = std::string(host_name);
    return body_text(body);
}

Result<AgentPairingStart, ApiError> start_agent_pairing(const HttpClient& client,
                                                        std::string_view api_base,
                                                        std::string_view shop,
                                                        std::string_view host_name) {
    auto body = post_json(client, api_base, "/companion/agent-pairing.json",
                          pairing_start_body(host_name, shop));
    if (!body)
        return make_err(std::move(body).error());
    // The reader's own error is replaced by decode_failure(), so any unreadable start reply gives
    // one generic error; the status fetch below keeps the reader's message instead.
    auto start = read_agent_pairing_start(*body);
    if (!start)
        return make_err(decode_failure());
    return std::move(start).value();
}

Result<AgentPairingStatus, ApiError> fetch_agent_pairing_status(const HttpClient& client,
                                                                std::string_view api_base,
                                                                std::string_view request_id,
                                                                std::string_view poll_token) {
    std::string url =
        join_url(api_base, "/companion/agent-pairing/" + path_segment(request_id) + "/status.json");
    auto body = fetch_body(client, bearer_request("GET", std::move(url), poll_token));
    if (!body)
        return make_err(std::move(body).error());
    auto status = deserialize_agent_pairing_status(*body);
    if (!status)
        return make_err(ApiError::invalid_response("malformed pairing status: " + status.error()));
    // An approval is checked here, so the poll loop only ever approves a usable pairing; otherwise
    // the whole status becomes an error that the loop does not retry.
    if (auto* approved = std::get_if<AgentPairingStatus::Approved>(&status->kind)) {
        if (auto usable = require_usable_pairing(approved->pair); !usable)
            return make_err(usable.error());
    }
    return std::move(status).value();
}

Result<PairResponse, ApiError> redeem_pairing_code(const HttpClient& client,
                                                   std::string_view api_base, std::string_view code,
                                                   std::string_view host_name) {
    auto body =
        post_json(client, api_base, "/companion/pair.json", pair_code_body(code, host_name));
    if (!body)
        return make_err(std::move(body).error());
    auto reply = read_pair_response(*body);
    if (!reply)
        return make_err(decode_failure());
    return std::move(reply).value();
}

void delete_device_on_server(std::string_view api_base, std::string token) {
    // The client is built with the device token being removed; when it cannot be created, no
    // request is sent.
    auto client = ApiClient::create(api_base, std::move(token));
    if (!client)
        return;
    auto sent =
        send_request(client->http(), client->authed_request("DELETE", "/companion/device.json"));
    // A non-2xx reply is checked and discarded; the caller goes on whatever the server answered.
    if (sent)
        (void)check_status(std::move(sent).value());
}

}  // namespace bfp::app
