// Pairing by code through the page command, against the fake service on
// loopback: the request on the wire, what is stored, and the worker after it.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/address_rules.h"
#include "config/agent_config.h"
#include "pairing_fixture.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;
using test::IssuedDevice;
using test::ScriptedReply;

// Issued by the fake service for each code the test accepts.
class PairByCode : public test::PairingFixture {
  protected:
    IssuedDevice device;
};

// This follows one pairing end to end. It checks the returned record, the request on the wire with
// no authorization header, the token in the credential store under the device id, and a
// configuration file with no token key and a default poll_wait of 20. It then checks that the
// worker polls with the new bearer token and prints.
TEST_F(PairByCode, StoresTheTokenWritesTheConfigurationAndPrintsAJob) {
    pairing.accept_code("123456", device);
    service.queue_job(job("job-1", "#1001"));
    start();
    // Drops the events from start, so the later wait for "printed" can only be satisfied by what
    // pairing caused.
    shell->clear_events();

    json record =
        invoke_ok("pair", {{"code", " \t123456\u3000"}, {"apiBase", service.base_url() + "//"}});
    EXPECT_EQ(record["paired"], true);
    EXPECT_EQ(record["shop"], "fern-and-finch.myshopify.com");
    EXPECT_EQ(record["device_name"], "Packing desk");
    EXPECT_EQ(record["api_base"], service.base_url());
    EXPECT_EQ(record["pairing"]["state"], "idle");

    auto sent = pairing.code_redemptions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/companion/pair.json");
    EXPECT_EQ(sent[0].body, R"({"code":"123456","kind":"print_agent","name":"test-host"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header_count("authorization"), 0u);

    EXPECT_EQ(stored_token("dev-1"), device.token);
    auto file = config_on_disk();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, (json{{"api_base", service.base_url()},
                           {"device_id", "dev-1"},
                           {"shop", "fern-and-finch.myshopify.com"},
                           {"device_name", "Packing desk"},
                           {"poll_wait", 20}}));

    // The worker runs with the new token: the queued job prints and is acknowledged.
    ASSERT_TRUE(printer->wait_for_prints(1));
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-1/ack.json", 1));
    auto polls = service.requests_to("/companion/agent/jobs.json");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].header("authorization"), "Bearer " + device.token);
    // The print job's document name is built from the order name in the job.
    EXPECT_EQ(printer->prints()[0].options.document_name, "Bramblefield #1001");
    EXPECT_TRUE(shell->wait_for_payload("agent-state", [](const json& j) {
        return !j["log"].empty() && j["log"][0]["status"] == "printed";
    }));
}

// Another pairing (after unpairing, or a new code while paired) may be sent a
// job id the previous one printed: it is downloaded and printed again, never
// acknowledged with the old pairing's outcome.
TEST_F(PairByCode, ANewPairingPrintsAJobIdThePreviousPairingPrinted) {
    IssuedDevice second{"bfd_second-device-token", "dev-2"};
    IssuedDevice third{"bfd_third-device-token", "dev-3"};
    pairing.accept_code("111111", device);
    pairing.accept_code("222222", second);
    pairing.accept_code("333333", third);
    // Like the real service, the poll offers the job until it was acknowledged
    // (here: once per pairing); only the current device's token passes.
    auto acks_wanted = std::make_shared<std::atomic<std::size_t>>(0);
    service.route("GET", "/companion/agent/jobs.json",
                  [this, acks_wanted](const test::RecordedRequest&) {
                      json body = {{"jobs", json::array()}};
                      // The job is offered while fewer acks have arrived than wanted. After the
                      // second pairing, wanted is 2 and one ack exists, so job-1 is offered again
                      // until the second ack. Otherwise an empty poll sleeps 20 ms so the worker
                      // does not spin.
                      if (service.acks().size() < acks_wanted->load())
                          body["jobs"].push_back(job("job-1", "#1001"));
                      else
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                      return ScriptedReply::json(200, body.dump());
                  });
    start();

    struct Step {
        const char* code;
        bool unpair_first;
    };
    // The second step unpairs first. The third pairs with a new code while still paired.
    const Step steps[] = {{"111111", false}, {"222222", true}, {"333333", false}};
    std::size_t n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        if (step.unpair_first)
            invoke_ok("unpair", json::object());
        invoke_ok("pair", {{"code", step.code}, {"apiBase", service.base_url()}});
        // Raised only after the pairing succeeds, so the job is offered to the new pairing and not
        // to the previous one.
        acks_wanted->store(++n);
        ASSERT_TRUE(printer->wait_for_prints(n));
        ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-1/ack.json", n));
        // Every pairing downloads the label again: after n steps there are exactly n downloads.
        EXPECT_EQ(service.requests_to("/docs/label.pdf").size(), n);
    }
    EXPECT_EQ(printer->prints().size(), 3u);
}

// The refusal text comes back to the page, nothing is written to disk or the credential store, and
// no poll is ever sent.
TEST_F(PairByCode, ARejectedCodeStoresNothingAndStartsNoWorker) {
    pairing.accept_code("123456", device);
    start();
    EXPECT_EQ(invoke_error("pair", {{"code", "654321"}, {"apiBase", service.base_url()}}),
              "That pairing code is not valid.");
    EXPECT_FALSE(config_on_disk().has_value());
    EXPECT_FALSE(stored_token("dev-1").has_value());
    EXPECT_EQ(state()["paired"], false);
    EXPECT_TRUE(service.requests_to("/companion/agent/jobs.json").empty());
}

// Each case queues one reply for the next pair request. The token rules seen here are a lowercase
// "bfd_" prefix, more than "bfd", no control characters, and at most 4096 characters: "bfd_" plus
// 4093 is 4097 and is refused. A 401 gets a fixed text whatever its body, a 400 passes on the
// body's error, and a non-JSON 500 becomes "HTTP <status>".
TEST_F(PairByCode, EveryFailureOfTheReplyHasItsText) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* error;
    };
    IssuedDevice bad_prefix = device;
    bad_prefix.token = "BFD_upper";
    IssuedDevice short_token = device;
    short_token.token = "bfd";
    IssuedDevice control = device;
    control.token = "bfd_line\nbreak";
    IssuedDevice no_device_id = device;
    no_device_id.device_id = "";
    IssuedDevice long_token = device;
    long_token.token = "bfd_" + std::string(4093, 't');
    const Case cases[] = {
        {"401", ScriptedReply::json(401, R"({"error":"nope"})"),
         "device token rejected — pairing revoked?"},
        {"400 with message", ScriptedReply::json(400, R"({"error":"Code expired"})"),
         "Code expired"},
        {"500 without body", ScriptedReply::raw(500, "<html>oops</html>", "text/html"), "HTTP 500"},
        {"204 empty", ScriptedReply::raw(204, ""), "network error: error decoding response body"},
        {"not a PairResponse", ScriptedReply::json(200, R"({"token":"bfd_x","shop":"s"})"),
         "network error: error decoding response body"},
        {"trailing text", ScriptedReply::json(200, device.to_json().dump() + " x"),
         "network error: error decoding response body"},
        {"token prefix", ScriptedReply::json(200, bad_prefix.to_json().dump()),
         "invalid server response: unexpected token format"},
        {"short token", ScriptedReply::json(200, short_token.to_json().dump()),
         "invalid server response: unexpected token format"},
        {"control character", ScriptedReply::json(200, control.to_json().dump()),
         "invalid server response: unexpected token format"},
        {"empty device id", ScriptedReply::json(200, no_device_id.to_json().dump()),
         "invalid server response: empty device id"},
        {"token over 4 KB", ScriptedReply::json(200, long_token.to_json().dump()),
         "invalid server response: unexpected token format"},
    };
    start();
    for (const auto& c : cases) {
        service.push_reply("POST", "/companion/pair.json", c.reply);
        // The code is irrelevant, because the pushed reply answers the request.
        EXPECT_EQ(invoke_error("pair", {{"code", "1"}, {"apiBase", service.base_url()}}), c.error)
            << c.name;
    }
    // None of the eleven failures leaves a file, a token or a paired state behind.
    EXPECT_FALSE(config_on_disk().has_value());
    EXPECT_FALSE(stored_token("dev-1").has_value());
    EXPECT_EQ(state()["paired"], false);
}

// A 201 counts as success and unknown keys are ignored. A missing name falls back to the host
// name, while an empty name is kept as empty. An existing poll_wait of 10 survives, and the old
// api_base is replaced.
TEST_F(PairByCode, AReplyWithExtraKeysAndNoNameUsesTheHostName) {
    json reply = device.to_json();
    reply.erase("name");
    reply["extra"] = json::array({1, 2});
    service.push_reply("POST", "/companion/pair.json", ScriptedReply::json(201, reply.dump()));
    write_config({{"api_base", "https://old.example"}, {"poll_wait", 10}});
    start();
    json record = invoke_ok("pair", {{"code", "1"}, {"apiBase", service.base_url()}});
    EXPECT_EQ(record["device_name"], "test-host");
    EXPECT_EQ((*config_on_disk())["poll_wait"], 10) << "poll_wait is kept";

    json empty_name = device.to_json();
    empty_name["name"] = "";
    service.push_reply("POST", "/companion/pair.json", ScriptedReply::json(200, empty_name.dump()));
    EXPECT_EQ(invoke_ok("pair", {{"code", "1"}, {"apiBase", service.base_url()}})["device_name"],
              "");
}

// When the credential store refuses, the token is written into the configuration's token field in
// protected form. Loading with the same protection recovers it, and the worker still prints with
// it.
TEST_F(PairByCode, WhenTheCredentialStoreRefusesTheTokenTravelsInTheConfiguration) {
    credentials = memory_credential_store(true);
    pairing.accept_code("123456", device);
    service.queue_job(job("job-1", "#1001"));
    start();
    invoke_ok("pair", {{"code", "123456"}, {"apiBase", service.base_url()}});
    auto file = config_on_disk();
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->contains("token"));
    EXPECT_NE((*file)["token"], device.token) << "never in plain text";
    EXPECT_EQ(load_agent_config(config_file(), *protection).token, device.token);
    ASSERT_TRUE(printer->wait_for_prints(1));
}

// The error is reported as a save failure, not a network one. The token is already in the
// credential store and the state reads as paired with the shop, but no worker starts and no poll
// is sent.
TEST_F(PairByCode, AFailedSaveReportsTheErrorAndStartsNoWorker) {
    pairing.accept_code("123456", device);
    start();
    // A folder where the file should be: the rename onto it fails.
    std::filesystem::create_directories(config_file() / "blocker");
    std::string error = invoke_error("pair", {{"code", "123456"}, {"apiBase", service.base_url()}});
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("network"), std::string::npos) << error;
    EXPECT_EQ(stored_token("dev-1"), device.token);
    json now = state();
    EXPECT_EQ(now["paired"], true);
    EXPECT_EQ(now["shop"], "fern-and-finch.myshopify.com");
    EXPECT_TRUE(service.requests_to("/companion/agent/jobs.json").empty());
    EXPECT_FALSE(app->state().runtime.lock()->worker.has_value());
}

// Plain http to anything but loopback gets the fixed refusal without any request. This includes an
// uppercase scheme and a host that only begins with a loopback address.
TEST_F(PairByCode, APlainHttpServerElsewhereIsRefusedBeforeAnythingIsSent) {
    start();
    for (const char* base : {"http://app.bramblefield.io", "http://192.168.1.20:3000",
                             "HTTP://Example.COM/", "http://127.0.0.1.example.com"}) {
        EXPECT_EQ(invoke_error("pair", {{"code", "123456"}, {"apiBase", base}}),
                  address::INSECURE_SERVER_TEXT)
            << base;
    }
    EXPECT_TRUE(service.requests().empty());
    // Loopback may use http: the request goes out (and fails to connect here).
    std::string error =
        invoke_error("pair", {{"code", "123456"}, {"apiBase", "http://localhost:1"}});
    EXPECT_TRUE(error.starts_with("network error: error sending request")) << error;
}

// A browser pairing is left waiting on the blocked clock, then a code pairing fails. The waiting
// request is still cancelled once with a DELETE carrying its poll token, the pairing view returns
// to idle with every field null, and no status poll is made.
TEST_F(PairByCode, PairingByCodeAbortsAWaitingBrowserPairingWhateverTheOutcome) {
    pairing.offer({});
    clock->block_after(0);
    start();
    invoke_ok("pair_via_browser", {{"shop", "fern-and-finch"}, {"apiBase", service.base_url()}});
    ASSERT_TRUE(clock->wait_blocked());

    EXPECT_EQ(invoke_error("pair", {{"code", "000000"}, {"apiBase", service.base_url()}}),
              "That pairing code is not valid.");
    ASSERT_TRUE(service.wait_for_requests(test::PairingService::cancel_path("req-1"), 1));
    auto cancels = pairing.cancels("req-1");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].method, "DELETE");
    EXPECT_EQ(cancels[0].header("authorization"), "Bearer bfp_poll-token");
    EXPECT_EQ(pairing_view(), (json{{"state", "idle"},
                                    {"error", nullptr},
                                    {"user_code", nullptr},
                                    {"browser_url", nullptr}}));
    EXPECT_TRUE(pairing.status_polls("req-1").empty());
}

}  // namespace
}  // namespace bfp::app
