#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/strict_json.h"
#include "support/fake_service.h"

namespace bfp::test {

// A device as the service issues it on pairing.
struct IssuedDevice {
    std::string token = "bfd_issued-device-token";
    std::string device_id = "dev-1";
    std::string shop = "fern-and-finch.myshopify.com";
    std::optional<std::string> name = std::string("Packing desk");

    // The reply body's fields: "token", "device_id", "shop", "name", "kind".
    json::Value to_json() const;
};

// What the service answers to one browser pairing start.
struct BrowserOffer {
    std::string request_id = "req-1";
    std::string poll_token = "bfp_poll-token";
    std::string user_code = "WXYZ-1234";
    std::string browser_url = "https://app.bramblefield.test/pair/req-1";
    std::uint64_t expires_in = 600;
    std::uint64_t interval = 5;

    json::Value to_json() const;
};

// The pairing endpoints of the Bramblefield service, on a FakeService:
//   POST   /companion/pair.json                       pairing by code
//   POST   /companion/agent-pairing.json              browser pairing start
//   GET    /companion/agent-pairing/{id}/status.json  status poll
//   DELETE /companion/agent-pairing/{id}.json         cancel
//   DELETE /companion/device.json                     device removal
// Each answer is scriptable; replies pushed on the FakeService itself come
// first. A device issued by code or by approval becomes the token the job
// endpoints expect.
class PairingService {
  public:
    explicit PairingService(FakeService& service);
    PairingService(const PairingService&) = delete;
    PairingService& operator=(const PairingService&) = delete;

    // The code (compared after nothing: the agent sends it trimmed) issues the
    // device; any other code gets 404 {"error":INVALID_CODE_TEXT}.
    void accept_code(std::string code, IssuedDevice device);
    static constexpr const char* INVALID_CODE_TEXT = "That pairing code is not valid.";

    // The next start is answered with this offer (in order; when none is
    // left, 503). Its status and cancel endpoints are served from then on.
    void offer(BrowserOffer offer);

    // Status replies of one pairing, one per poll, in order; the last one
    // answers every later poll. Nothing pushed: pending.
    void push_status(const std::string& request_id, ScriptedReply reply);
    static ScriptedReply pending(bool seen = false, std::optional<std::uint64_t> retry_in = {});
    static ScriptedReply failed(std::string code);
    // Issues the device when this reply is served.
    ScriptedReply approved(const IssuedDevice& device);

    // The reply to device removals (default 204, no body).
    void set_device_removal_reply(ScriptedReply reply);

    std::vector<RecordedRequest> code_redemptions() const;
    std::vector<RecordedRequest> starts() const;
    std::vector<RecordedRequest> status_polls(const std::string& request_id) const;
    std::vector<RecordedRequest> cancels(const std::string& request_id) const;
    std::vector<RecordedRequest> device_removals() const;

    static std::string status_path(const std::string& request_id);
    static std::string cancel_path(const std::string& request_id);

  private:
    ScriptedReply redeem(const RecordedRequest& request);
    ScriptedReply start();
    ScriptedReply status(const std::string& request_id);

    FakeService& service_;
    mutable std::mutex m_;
    std::map<std::string, IssuedDevice> codes_;
    std::deque<BrowserOffer> offers_;
    std::map<std::string, std::deque<ScriptedReply>> statuses_;
    // Tokens of approvals by the body they are served with.
    std::map<std::string, std::string> approval_tokens_;
    ScriptedReply removal_reply_ = ScriptedReply::raw(204, "");
};

}  // namespace bfp::test
