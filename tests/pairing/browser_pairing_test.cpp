// Pairing by approval in the browser through the page commands, against the
// fake service on loopback; the poll's waits run on a manual clock.
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/address_rules.h"
#include "pairing_fixture.h"
#include "pairing_flows/pairing.h"
#include "pairing_flows/pairing_poll.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::BrowserOffer;
using test::IssuedDevice;
using test::PairingService;
using test::ScriptedReply;

// Shop address in its normalised form: lower case with the spaces trimmed. begin() sends a
// mixed-case, padded variant of it.
constexpr const char* SHOP = "fern-and-finch.myshopify.com";

// Each test scripts the fake pairing service first, then calls start() and begin(). The manual
// clock records every wait the poll asks for, and waits() reads them back.
class BrowserPairing : public test::PairingFixture {
  protected:
    // The browser link points back at the fake service, so tests can compare opened_urls and the
    // record with offer.browser_url.
    void SetUp() override { offer.browser_url = service.base_url() + "/pair/req-1"; }

    json begin() {
        // The padded, mixed-case shop and the trailing slash on apiBase check normalisation. The
        // start body carries the bare shop, and the saved api_base has no slash.
        return invoke_ok("pair_via_browser",
                         {{"shop", " Fern-And-Finch "}, {"apiBase", service.base_url() + "/"}});
    }

    // The view of the last "agent-state" record once the pairing has ended
    // with an error.
    json wait_for_failure() {
        // Other "agent-state" records may come first, for example the waiting one, so the wait is
        // for the first whose pairing state is "error".
        auto failed = shell->wait_for_payload(
            "agent-state", [](const json& j) { return j["pairing"]["state"] == "error"; });
        EXPECT_TRUE(failed.has_value());
        return failed ? json::parse(*failed)["pairing"] : json();
    }

    // On failure the view clears user_code and browser_url, so the page no longer offers the old
    // code or link.
    static json failed_view(const std::string& message) {
        return {{"state", "error"},
                {"error", message},
                {"user_code", nullptr},
                {"browser_url", nullptr}};
    }

    // Turns whole seconds into milliseconds, so expectations can be compared directly with
    // waits().
    std::vector<std::chrono::milliseconds> seconds(std::initializer_list<int> list) {
        std::vector<std::chrono::milliseconds> out;
        for (int s : list)
            out.push_back(std::chrono::seconds(s));
        return out;
    }

    BrowserOffer offer;
    IssuedDevice device;
};

TEST_F(BrowserPairing, WaitsWithTheUserCodeThenApprovalPairsAndStartsTheWorker) {
    // Two scripted status replies, pending then approved, so the poll runs exactly twice. The
    // queued job is only fetched once the worker starts after pairing.
    pairing.offer(offer);
    pairing.push_status("req-1", PairingService::pending(true));
    pairing.push_status("req-1", pairing.approved(device));
    service.queue_job(job("job-1", "#2002"));
    start();
    shell->clear_events();

    begin();

    auto starts = pairing.starts();
    ASSERT_EQ(starts.size(), 1u);
    // The start request carries the host name as the device name and no bearer token, because no
    // device token exists yet.
    EXPECT_EQ(starts[0].body, std::string(R"({"name":"test-host","shop":")") + SHOP + "\"}");
    EXPECT_EQ(starts[0].header("content-type"), "application/json");
    EXPECT_EQ(starts[0].header_count("authorization"), 0u);
    EXPECT_EQ(shell->opened_urls(), std::vector<std::string>{offer.browser_url});

    // The page saw idle (the reset), then the waiting panel with the code and the link.
    auto seen = records();
    // seen[0] comes from the reset that begin() does before the service answers, so it appears
    // even on a first pairing.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0]["pairing"]["state"], "idle");
    EXPECT_EQ(seen[1]["pairing"], (json{{"state", "waiting"},
                                        {"error", nullptr},
                                        {"user_code", "WXYZ-1234"},
                                        {"browser_url", offer.browser_url}}));

    auto paired =
        shell->wait_for_payload("agent-state", [](const json& j) { return j["paired"] == true; });
    ASSERT_TRUE(paired.has_value());
    json record = json::parse(*paired);
    EXPECT_EQ(record["shop"], SHOP);
    EXPECT_EQ(record["device_name"], "Packing desk");
    EXPECT_EQ(record["pairing"]["state"], "idle");
    EXPECT_EQ(record["pairing"]["user_code"], nullptr);

    auto polls = pairing.status_polls("req-1");
    // Both polls use the poll token from the offer, never a device token.
    ASSERT_EQ(polls.size(), 2u);
    for (const auto& p : polls) {
        EXPECT_EQ(p.method, "GET");
        EXPECT_EQ(p.header("authorization"), "Bearer bfp_poll-token");
    }
    // The first poll one interval after the start, never at once.
    EXPECT_EQ(waits(), seconds({5, 5}));

    // The device token goes to the credential store. The config file on disk holds no token field.
    EXPECT_EQ(stored_token("dev-1"), device.token);
    auto file = config_on_disk();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, (json{{"api_base", service.base_url()},
                           {"device_id", "dev-1"},
                           {"shop", SHOP},
                           {"device_name", "Packing desk"},
                           {"poll_wait", 20}}));
    // Pairing ends with a running worker: the queued job is printed and acknowledged.
    ASSERT_TRUE(printer->wait_for_prints(1));
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-1/ack.json", 1));
    EXPECT_TRUE(pairing.cancels("req-1").empty()) << "an approved pairing is not cancelled";
}

TEST_F(BrowserPairing, ApprovalWithoutANameUsesTheHostNameAndARefusedStoreKeepsTheToken) {
    // With this store the token cannot be kept there, so it has to turn up in the config file read
    // back through protection.
    credentials = memory_credential_store(true);
    // With no name in the approval, the name sent at start, the host name, is stored.
    device.name.reset();
    pairing.offer(offer);
    pairing.push_status("req-1", pairing.approved(device));
    start();
    begin();
    auto paired =
        shell->wait_for_payload("agent-state", [](const json& j) { return j["paired"] == true; });
    ASSERT_TRUE(paired.has_value());
    EXPECT_EQ(json::parse(*paired)["device_name"], "test-host");
    EXPECT_EQ(load_agent_config(config_file(), *protection).token, device.token);
}

TEST_F(BrowserPairing, ExpiryAfterTheDeadlineChoosesItsTextByWhetherThePageWasSeen) {
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        std::vector<int> waits;
        const char* text;
    };
    // "never seen": one wait of 5 s, one poll answers pending with retry_in 1000, and the 1000 s
    // wait passes the deadline, giving 2 waits and 1 poll. "seen once": 5, 1, 1000, giving 3 waits
    // and 2 polls. The text depends on whether any reply had seen true.
    const Case cases[] = {
        {"never seen", {PairingService::pending(false, 1000)}, {5, 1000}, EXPIRED_UNSEEN_TEXT},
        {"seen once, then not",
         {PairingService::pending(true, 1), PairingService::pending(false, 1000)},
         {5, 1, 1000},
         EXPIRED_SEEN_TEXT},
    };
    // One app serves every case, so the recorded waits accumulate. Each case counts only the waits
    // after 'before'.
    start();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserOffer o = offer;
        o.request_id = "req-expiry-" + std::to_string(++n);
        pairing.offer(o);
        for (const auto& r : c.replies)
            pairing.push_status(o.request_id, r);
        const std::size_t before = waits().size();
        shell->clear_events();
        begin();
        EXPECT_EQ(wait_for_failure(), failed_view(c.text));
        auto all = waits();
        std::vector<std::chrono::milliseconds> mine(all.begin() + static_cast<long>(before),
                                                    all.end());
        std::vector<std::chrono::milliseconds> expected;
        for (int w : c.waits)
            expected.push_back(std::chrono::seconds(w));
        EXPECT_EQ(mine, expected);
        // The last wait runs into the deadline and expiry follows without a poll, so there is one
        // poll fewer than waits.
        EXPECT_EQ(pairing.status_polls(o.request_id).size(), c.waits.size() - 1);
        EXPECT_TRUE(pairing.cancels(o.request_id).empty())
            << "no server cancel for an expired pairing";
    }
}

TEST_F(BrowserPairing, TheDeadlineIsStartPlusExpiresInPlusSixMinutes) {
    // Deadline: 600 s expires_in plus 360 s equals 960 s.
    offer.expires_in = 600;
    offer.interval = 60;
    pairing.offer(offer);
    start();
    begin();
    EXPECT_EQ(wait_for_failure(), failed_view(EXPIRED_UNSEEN_TEXT));
    // 60 s apart: the 16th wait reaches 960 s exactly, and expiry follows at
    // once; 15 polls were sent before it.
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>(16, std::chrono::seconds(60)));
    EXPECT_EQ(pairing.status_polls("req-1").size(), 15u);
}

TEST_F(BrowserPairing, EveryEndingOfThePollShowsItsText) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string text;
    };
    // Each reply ends the poll at once, so every case makes exactly one status poll. The second
    // and third cases show the companion_disabled match is case-sensitive. Any other reason is
    // shown inside the declined text, even an empty one.
    const Case cases[] = {
        {"404", ScriptedReply::json(404, R"({"error":"gone"})"), EXPIRED_UNSEEN_TEXT},
        {"companion_disabled", PairingService::failed("companion_disabled"),
         COMPANION_DISABLED_TEXT},
        {"other case", PairingService::failed("Companion_Disabled"),
         "The store declined the pairing (Companion_Disabled)."},
        {"declined", PairingService::failed(""), "The store declined the pairing ()."},
        {"401", ScriptedReply::json(401, "{}"), "device token rejected — pairing revoked?"},
        {"400 with message", ScriptedReply::json(400, R"({"error":"Shop not found"})"),
         "Shop not found"},
        {"403 without message", ScriptedReply::raw(403, "forbidden"), "HTTP 403"},
        {"unknown status", ScriptedReply::json(200, R"({"status":"Pending"})"),
         "invalid server response: malformed pairing status: unknown variant `Pending`, expected "
         "one of `pending`, `failed`, `approved` at line 1 column 19"},
        {"seen null", ScriptedReply::json(200, R"({"status":"pending","seen":null})"),
         "invalid server response: malformed pairing status: invalid type: null, expected a "
         "boolean"},
        {"bad token",
         ScriptedReply::json(200,
                             R"({"status":"approved","token":"xyz_1","device_id":"d","shop":"s"})"),
         "invalid server response: unexpected token format"},
        {"empty device id",
         ScriptedReply::json(200,
                             R"({"status":"approved","token":"bfd_1","device_id":"","shop":"s"})"),
         "invalid server response: empty device id"},
        {"token over 4 KB",
         ScriptedReply::json(200, R"({"status":"approved","token":"bfd_)" + std::string(4093, 't') +
                                      R"(","device_id":"d","shop":"s"})"),
         "invalid server response: unexpected token format"},
    };
    int n = 0;
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserOffer o = offer;
        o.request_id = "req-case-" + std::to_string(++n);
        pairing.offer(o);
        pairing.push_status(o.request_id, c.reply);
        shell->clear_events();
        begin();
        EXPECT_EQ(wait_for_failure(), failed_view(c.text));
        EXPECT_EQ(pairing.status_polls(o.request_id).size(), 1u);
    }
    // No case paired anything, so state and disk stay unpaired after all of them.
    EXPECT_EQ(state()["paired"], false);
    EXPECT_FALSE(config_on_disk().has_value());
}

TEST_F(BrowserPairing, TransientFailuresBackOffAndAPendingReplyResetsTheSequence) {
    offer.interval = 5;
    pairing.offer(offer);
    // 503, 429 and a dropped connection count as transient. The pending reply with retry_in 0
    // resets the count, so the 500 after it waits 10 s again, as after the first hiccup.
    pairing.push_status("req-1", ScriptedReply::json(503, "{}"));
    pairing.push_status("req-1", ScriptedReply::json(429, "{}"));
    pairing.push_status("req-1", ScriptedReply::drop());
    pairing.push_status("req-1", PairingService::pending(false, 0));
    pairing.push_status("req-1", ScriptedReply::json(500, "{}"));
    pairing.push_status("req-1", PairingService::failed("declined"));
    start();
    begin();
    EXPECT_EQ(wait_for_failure(), failed_view("The store declined the pairing (declined)."));
    // 5 (first), 10, 15, 20 after three hiccups, 1 for retry_in 0, then 10 again.
    EXPECT_EQ(waits(), seconds({5, 10, 15, 20, 1, 10}));
}

TEST_F(BrowserPairing, TransientWaitsNeverExceedThirtySeconds) {
    // The expected values fit (count + 1) × interval capped at 30: (1,5) gives 10, (3,5) gives 20,
    // (5,5) gives exactly 30. The UINT64_MAX rows show that the product is capped, not wrapped.
    EXPECT_EQ(transient_delay(1, 5), 10u);
    EXPECT_EQ(transient_delay(3, 5), 20u);
    EXPECT_EQ(transient_delay(1, 20), 30u);
    EXPECT_EQ(transient_delay(2, 20), 30u);
    EXPECT_EQ(transient_delay(5, 5), 30u);
    EXPECT_EQ(transient_delay(UINT64_MAX, UINT64_MAX), 30u);
    EXPECT_EQ(transient_delay(1, UINT64_MAX), 30u);
    EXPECT_EQ(transient_delay(UINT64_MAX - 1, 1), 30u);
}

TEST_F(BrowserPairing, ServerGivenWaitsSaturateInsteadOfOverflowing) {
    offer.expires_in = UINT64_MAX;
    offer.interval = UINT64_MAX;
    pairing.offer(offer);
    // The clock lets one wait through and blocks on the next, so the test can look while the poll
    // still waits.
    clock->block_after(1);
    start();
    begin();
    ASSERT_TRUE(clock->wait_blocked());
    // The wait goes to the clock in day-long steps; nothing wrapped round to a
    // short wait, and no poll was sent.
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{std::chrono::hours(24)});
    EXPECT_TRUE(pairing.status_polls("req-1").empty());
    // Ends the blocked poll so the test can finish.
    invoke_ok("cancel_browser_pair", json::object());
}

TEST_F(BrowserPairing, AnHourLongRetryIsWaitedInFull) {
    pairing.offer(offer);
    // A server-given retry of 3600 s is not capped at 30 s like transient waits.
    pairing.push_status("req-1", PairingService::pending(false, 3600));
    pairing.push_status("req-1", PairingService::failed("x"));
    start();
    begin();
    wait_for_failure();
    EXPECT_EQ(waits(), seconds({5, 3600}));
}

TEST_F(BrowserPairing, CancelSendsTheServerCancelWithThePollTokenToThePairingsOwnServer) {
    pairing.offer(offer);
    // The clock blocks the very first wait, so no status poll can be sent before the cancel.
    clock->block_after(0);
    start();
    begin();
    ASSERT_TRUE(clock->wait_blocked());
    shell->clear_events();

    // The page's server field has changed meanwhile; the cancel still goes where the pairing is.
    json record = invoke_ok("cancel_browser_pair", {{"apiBase", "https://elsewhere.test"}});
    EXPECT_EQ(record["pairing"]["state"], "idle");
    ASSERT_TRUE(service.wait_for_requests(PairingService::cancel_path("req-1"), 1));
    auto cancels = pairing.cancels("req-1");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].method, "DELETE");
    EXPECT_EQ(cancels[0].header("authorization"), "Bearer bfp_poll-token");
    EXPECT_EQ(cancels[0].body, "");
    EXPECT_TRUE(pairing.status_polls("req-1").empty());
    // The cancel also clears the pending pairing from the runtime state.
    EXPECT_FALSE(app->state().runtime.lock()->pending_pairing.has_value());
}

// The request id is one path segment of the status and cancel addresses:
// only what would change the address is encoded.
TEST_F(BrowserPairing, TheRequestIdIsOnePathSegmentOfTheStatusAndCancelAddresses) {
    // Of '/', ':', '@' and ' ', only '/' and the space are percent-encoded. The others are valid
    // inside a path segment.
    offer.request_id = "req/1:a@b c";
    pairing.offer(offer);
    clock->block_after(1);
    start();
    begin();
    ASSERT_TRUE(clock->wait_blocked());
    ASSERT_TRUE(
        service.wait_for_requests("/companion/agent-pairing/req%2F1:a@b%20c/status.json", 1));

    invoke_ok("cancel_browser_pair", json::object());
    ASSERT_TRUE(service.wait_for_requests("/companion/agent-pairing/req%2F1:a@b%20c.json", 1));
    EXPECT_EQ(service.requests_to("/companion/agent-pairing/req%2F1:a@b%20c.json")[0].method,
              "DELETE");
}

TEST_F(BrowserPairing, ANewStartAbortsTheWaitingOne) {
    pairing.offer(offer);
    BrowserOffer second = offer;
    second.request_id = "req-2";
    second.poll_token = "bfp_second";
    second.user_code = "SECOND";
    pairing.offer(second);
    clock->block_after(0);
    start();
    begin();
    // The second start answers with the second offer. The first pairing is cancelled on the server
    // with its own poll token, and the new one stays pending.
    json record = begin();
    EXPECT_EQ(record["pairing"]["user_code"], "SECOND");
    ASSERT_TRUE(service.wait_for_requests(PairingService::cancel_path("req-1"), 1));
    EXPECT_EQ(pairing.cancels("req-1")[0].header("authorization"), "Bearer bfp_poll-token");
    EXPECT_TRUE(pairing.cancels("req-2").empty());
    EXPECT_EQ(app->state().runtime.lock()->pending_pairing->request_id, "req-2");
    invoke_ok("cancel_browser_pair", json::object());
}

TEST_F(BrowserPairing, AnApprovalThatArrivesAfterTheCancelIsDiscarded) {
    pairing.offer(offer);
    ScriptedReply late = pairing.approved(device);
    // The stalled reply is held until release_stalls(), so the cancel lands while the poll is
    // still in flight.
    late.mode = ScriptedReply::Mode::Stall;
    service.push_reply("GET", PairingService::status_path("req-1"), late);
    clock->block_after(1);
    start();
    begin();
    ASSERT_TRUE(service.wait_for_requests(PairingService::status_path("req-1"), 1));
    invoke_ok("cancel_browser_pair", json::object());
    service.release_stalls();
    // The poll takes the approval to take_pairing_if, finds no pairing and
    // ends without waiting again.
    EXPECT_FALSE(clock->wait_blocked(500ms));
    EXPECT_FALSE(stored_token("dev-1").has_value());
    EXPECT_FALSE(config_on_disk().has_value());
    EXPECT_EQ(state()["paired"], false);
    EXPECT_EQ(pairing_view()["state"], "idle");
}

TEST_F(BrowserPairing, AFailedBrowserOpenKeepsTheLinkAndThePollGoesOn) {
    pairing.offer(offer);
    BrowserOffer odd = offer;
    odd.request_id = "req-2";
    odd.browser_url = "javascript:alert(1)";
    // The second offer's link is not a web address. It is used by the second begin() below.
    pairing.offer(odd);
    clock->block_after(0);
    start();
    shell->fail_opening("no browser is set");
    json record = begin();
    // A failed open still keeps the code and the link in the record, and the pairing stays pending
    // so polling goes on.
    EXPECT_EQ(record["pairing"],
              (json{{"state", "error"},
                    {"error",
                     "Couldn't open your browser (no browser is set). Copy the link below "
                     "and open it yourself."},
                    {"user_code", "WXYZ-1234"},
                    {"browser_url", offer.browser_url}}));
    EXPECT_TRUE(app->state().runtime.lock()->pending_pairing.has_value());

    shell->fail_opening(std::nullopt);
    // The link is checked before opening, so nothing reaches the opener even though opening works
    // again.
    record = begin();
    EXPECT_EQ(record["pairing"]["error"],
              "Couldn't open your browser (the link is not a web address). Copy the link below "
              "and open it yourself.");
    EXPECT_EQ(record["pairing"]["browser_url"], "javascript:alert(1)");
    EXPECT_TRUE(shell->opened_urls().empty());
    invoke_ok("cancel_browser_pair", json::object());
}

TEST_F(BrowserPairing, ARefusedAddressLeavesAWaitingPairingAlone) {
    pairing.offer(offer);
    clock->block_after(0);
    start();
    begin();
    shell->clear_events();
    // Both refusals come back from the command before any request or record. The waiting pairing,
    // its single start and its missing cancel stay as they were.
    EXPECT_EQ(
        invoke_error("pair_via_browser", {{"shop", "my_shop"}, {"apiBase", service.base_url()}}),
        "\"my_shop\" doesn't look like a Shopify store address. Enter the store's "
        ".myshopify.com address (e.g. myshop.myshopify.com) or its admin.shopify.com URL — a "
        "custom storefront domain won't work.");
    EXPECT_EQ(invoke_error("pair_via_browser",
                           {{"shop", "fern-and-finch"}, {"apiBase", "http://pair.example.com"}}),
              address::INSECURE_SERVER_TEXT);
    EXPECT_EQ(shell->payloads("agent-state").size(), 0u);
    EXPECT_EQ(pairing_view()["state"], "waiting");
    EXPECT_EQ(pairing.starts().size(), 1u);
    EXPECT_TRUE(pairing.cancels("req-1").empty());
    invoke_ok("cancel_browser_pair", json::object());
}

TEST_F(BrowserPairing, AFailedStartLeavesTheViewIdle) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* error;
    };
    json missing = offer.to_json();
    missing.erase("user_code");
    json negative = offer.to_json();
    negative["interval"] = -1;
    json fraction = offer.to_json();
    fraction["interval"] = 2.5;
    // Start replies that are missing user_code or carry an interval that is not a non-negative
    // whole number fail to decode. Like HTTP errors, they return an error from the command.
    const Case cases[] = {
        {"401", ScriptedReply::json(401, "{}"), "device token rejected — pairing revoked?"},
        {"422", ScriptedReply::json(422, R"({"error":"Unknown shop"})"), "Unknown shop"},
        {"502", ScriptedReply::raw(502, ""), "HTTP 502"},
        {"no user_code", ScriptedReply::json(200, missing.dump()),
         "network error: error decoding response body"},
        {"interval -1", ScriptedReply::json(200, negative.dump()),
         "network error: error decoding response body"},
        {"interval 2.5", ScriptedReply::json(200, fraction.dump()),
         "network error: error decoding response body"},
    };
    start();
    for (const auto& c : cases) {
        service.push_reply("POST", "/companion/agent-pairing.json", c.reply);
        EXPECT_EQ(invoke_error("pair_via_browser",
                               {{"shop", "fern-and-finch"}, {"apiBase", service.base_url()}}),
                  c.error)
            << c.name;
        EXPECT_EQ(pairing_view()["state"], "idle") << c.name;
    }
    // No failed start ever began a poll, so the clock saw no wait.
    EXPECT_TRUE(waits().empty());
}

TEST_F(BrowserPairing, IntervalZeroPollsEverySecond) {
    // An interval of 0 is raised to 1 s, both for the first wait and after the pending reply.
    offer.interval = 0;
    pairing.offer(offer);
    pairing.push_status("req-1", PairingService::pending());
    pairing.push_status("req-1", PairingService::failed("x"));
    start();
    begin();
    wait_for_failure();
    EXPECT_EQ(waits(), seconds({1, 1}));
}

}  // namespace
}  // namespace bfp::app
