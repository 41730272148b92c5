/*
 * Serves scripted pairing endpoints on a FakeService for tests. The constructor registers the
 * code, start and device-removal routes; offer adds status and cancel routes for each request id.
 * Handlers share codes_, offers_, statuses_, approval_tokens_ and removal_reply_ under m_. When a
 * code is redeemed or an approved status is served, the device's token goes to
 * FakeService::expect_token. The request getters read back what was sent to each path.
 */
#include "support/pairing_service.h"

#include <nlohmann/json.hpp>

#include "api/path_segment.h"

namespace bfp::test {

json::Value IssuedDevice::to_json() const {
    json::Value j = json::Value::object();
    j["token"] = token;
    j["device_id"] = device_id;
    j["shop"] = shop;
    j["name"] = name ? json::Value(*name) : json::Value(nullptr);
    j["kind"] = "print_agent";
    return j;
}

json::Value BrowserOffer::to_json() const {
    json::Value j = json::Value::object();
    j["request_id"] = request_id;
    j["poll_token"] = poll_token;
    j["user_code"] = user_code;
    j["browser_url"] = browser_url;
    j["expires_in"] = expires_in;
    j["interval"] = interval;
    return j;
}

PairingService::PairingService(FakeService& service) : service_(service) {
    service_.route("POST", "/companion/pair.json",
                   [this](const RecordedRequest& r) { return redeem(r); });
    service_.route("POST", "/companion/agent-pairing.json",
                   [this](const RecordedRequest&) { return start(); });
    // The removal reply is copied under the lock, so set_device_removal_reply may replace it while
    // requests arrive.
    service_.route("DELETE", "/companion/device.json", [this](const RecordedRequest&) {
        std::lock_guard lock(m_);
        return removal_reply_;
    });
}

std::string PairingService::status_path(const std::string& request_id) {
    // path_segment is applied to the id before it goes into the path. Routes and the
    // recorded-request getters use these same helpers, so their paths match.
    return "/companion/agent-pairing/" + path_segment(request_id) + "/status.json";
}

std::string PairingService::cancel_path(const std::string& request_id) {
    return "/companion/agent-pairing/" + path_segment(request_id) + ".json";
}

void PairingService::accept_code(std::string code, IssuedDevice device) {
    std::lock_guard lock(m_);
    codes_[std::move(code)] = std::move(device);
}

void PairingService::offer(BrowserOffer offer) {
    const std::string id = offer.request_id;
    {
        std::lock_guard lock(m_);
        offers_.push_back(std::move(offer));
    }
    // The id is captured by value, so the route keeps working after the offer is moved into
    // offers_ and later popped by start.
    service_.route("GET", status_path(id),
                   [this, id](const RecordedRequest&) { return status(id); });
    service_.route("DELETE", cancel_path(id),
                   [](const RecordedRequest&) { return ScriptedReply::raw(204, ""); });
}

void PairingService::push_status(const std::string& request_id, ScriptedReply reply) {
    std::lock_guard lock(m_);
    statuses_[request_id].push_back(std::move(reply));
}

ScriptedReply PairingService::pending(bool seen, std::optional<std::uint64_t> retry_in) {
    json::Value j = json::Value::object();
    j["status"] = "pending";
    j["seen"] = seen;
    if (retry_in)
        j["retry_in"] = *retry_in;
    return ScriptedReply::json(200, j.dump());
}

ScriptedReply PairingService::failed(std::string code) {
    json::Value j = json::Value::object();
    j["status"] = "failed";
    j["code"] = std::move(code);
    return ScriptedReply::json(200, j.dump());
}

ScriptedReply PairingService::approved(const IssuedDevice& device) {
    json::Value j = device.to_json();
    j["status"] = "approved";
    ScriptedReply reply = ScriptedReply::json(200, j.dump());
    std::lock_guard lock(m_);
    // Keyed by the exact serialized body: status() issues this token whenever it serves a reply
    // with this body, so any reply with an identical body issues it too.
    approval_tokens_[reply.body] = device.token;
    return reply;
}

void PairingService::set_device_removal_reply(ScriptedReply reply) {
    std::lock_guard lock(m_);
    removal_reply_ = std::move(reply);
}

ScriptedReply PairingService::redeem(const RecordedRequest& request) {
    auto body = json::parse_strict(request.body);
    std::string code;
    // A body that is not JSON, not an object, or without a string "code" leaves code empty, and
    // that empty code is then looked up like any other.
    if (body && body->is_object() && body->contains("code") && (*body)["code"].is_string())
        code = (*body)["code"].get<std::string>();
    std::optional<IssuedDevice> device;
    {
        std::lock_guard lock(m_);
        // The device is copied out, so expect_token and the reply are built without holding m_.
        if (auto it = codes_.find(code); it != codes_.end())
            device = it->second;
    }
    if (!device) {
        json::Value error = json::Value::object();
        error["error"] = INVALID_CODE_TEXT;
        return ScriptedReply::json(404, error.dump());
    }
    service_.expect_token(device->token);
    return ScriptedReply::json(200, device->to_json().dump());
}

ScriptedReply PairingService::start() {
    std::lock_guard lock(m_);
    if (offers_.empty())
        return ScriptedReply::json(503, R"({"error":"no pairing offered"})");
    // Each start consumes the oldest offer: after one offer, a first start gets it and a second
    // gets 503.
    BrowserOffer offer = std::move(offers_.front());
    offers_.pop_front();
    return ScriptedReply::json(200, offer.to_json().dump());
}

ScriptedReply PairingService::status(const std::string& request_id) {
    ScriptedReply reply = pending();
    std::optional<std::string> issued;
    {
        std::lock_guard lock(m_);
        auto& queue = statuses_[request_id];
        if (!queue.empty()) {
            // The last queued reply stays in place. With replies A then B, polls return A, B, B,
            // B…, and an empty queue keeps the pending default.
            reply = queue.front();
            if (queue.size() > 1)
                queue.pop_front();
        }
        if (auto it = approval_tokens_.find(reply.body); it != approval_tokens_.end())
            issued = it->second;
    }
    if (issued)
        service_.expect_token(*issued);
    return reply;
}

std::vector<RecordedRequest> PairingService::code_redemptions() const {
    return service_.requests_to("/companion/pair.json");
}
std::vector<RecordedRequest> PairingService::starts() const {
    return service_.requests_to("/companion/agent-pairing.json");
}
std::vector<RecordedRequest> PairingService::status_polls(const std::string& request_id) const {
    return service_.requests_to(status_path(request_id));
}
std::vector<RecordedRequest> PairingService::cancels(const std::string& request_id) const {
    return service_.requests_to(cancel_path(request_id));
}
std::vector<RecordedRequest> PairingService::device_removals() const {
    return service_.requests_to("/companion/device.json");
}

}  // namespace bfp::test
