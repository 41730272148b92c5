// Unpairing through the page command: the server is told, the token goes,
// the configuration is reset with the server base kept.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pairing_fixture.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;
using test::ScriptedReply;

constexpr const char* TOKEN = "bfd_unpair-token";
constexpr const char* DEVICE = "dev-7";

// Starts the app already paired against a chosen server, then drives the unpair command through
// the fixture.
class Unpair : public test::PairingFixture {
  protected:
    // Writes a paired configuration whose poll_wait of 10 differs from the reset value of 20
    // checked later. Passing with_token false leaves the credential store empty, so unpair has no
    // token to send.
    void start_paired(std::string api_base, bool with_token = true) {
        write_config({{"api_base", std::move(api_base)},
                      {"device_id", DEVICE},
                      {"shop", "fern-and-finch.myshopify.com"},
                      {"device_name", "Packing desk"},
                      {"poll_wait", 10}});
        if (with_token) {
            ASSERT_TRUE(credentials->set(SERVICE_NAME_, DEVICE, TOKEN).ok());
        }
        service.expect_token(TOKEN);
        start();
    }

    // Waits until the worker has shown a printed job, printers and "online".
    void wait_until_working() {
        // A printed job, a connection object and a list of printers in the state event show the
        // worker is running, so the reset of log, conn and printers can be seen.
        service.queue_job(job("job-1", "#1001"));
        ASSERT_TRUE(shell->wait_for_payload("agent-state", [](const json& j) {
            return !j["log"].empty() && j["log"][0]["status"] == "printed" &&
                   j["conn"].is_object() && !j["printers"].empty();
        }));
    }

    static constexpr const char* SERVICE_NAME_ = "com.bramblefield.printagent";
};

TEST_F(Unpair, TellsTheServerDeletesTheTokenAndResetsAllButTheServerBase) {
    start_paired(service.base_url());
    wait_until_working();
    shell->clear_events();

    // Every field except api_base returns to its unpaired value in the record.
    json record = invoke_ok("unpair", json::object());
    EXPECT_EQ(record["paired"], false);
    EXPECT_EQ(record["conn"], nullptr);
    EXPECT_EQ(record["printers"], json::array());
    EXPECT_EQ(record["log"], json::array());
    EXPECT_EQ(record["shop"], "");
    EXPECT_EQ(record["api_base"], service.base_url());
    EXPECT_EQ(record["pairing"]["state"], "idle");

    // The server is told once, with the token being removed as the bearer.
    auto removals = pairing.device_removals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].method, "DELETE");
    EXPECT_EQ(removals[0].header("authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_EQ(removals[0].body, "");

    EXPECT_FALSE(stored_token(DEVICE).has_value());
    EXPECT_EQ(config_on_disk(), (json{{"api_base", service.base_url()},
                                      {"device_id", ""},
                                      {"shop", ""},
                                      {"device_name", ""},
                                      {"poll_wait", 20}}));
    auto events = shell->payloads("agent-state");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(json::parse(events.back())["paired"], false);
    EXPECT_FALSE(app->state().runtime.lock()->worker.has_value());
}

// Whatever status the server answers, the token is deleted and the device unpaired; each round
// writes the paired configuration and the token again before unpairing.
TEST_F(Unpair, ServerFailuresAreIgnored) {
    for (int status : {401, 404, 500}) {
        SCOPED_TRACE(status);
        pairing.set_device_removal_reply(ScriptedReply::json(status, R"({"error":"x"})"));
        start_paired(service.base_url());
        json record = invoke_ok("unpair", json::object());
        EXPECT_EQ(record["paired"], false);
        EXPECT_FALSE(stored_token(DEVICE).has_value());
    }
}

TEST_F(Unpair, AnUnreachableServerStillUnpairs) {
    // A loopback address on port 1, where the request is not expected to reach a server; unpair
    // still ends unpaired and keeps that base.
    start_paired("http://127.0.0.1:1");
    json record = invoke_ok("unpair", json::object());
    EXPECT_EQ(record["paired"], false);
    EXPECT_EQ(record["api_base"], "http://127.0.0.1:1");
    EXPECT_FALSE(stored_token(DEVICE).has_value());
}

// With no stored token the server is never contacted, yet the configuration is still reset.
TEST_F(Unpair, WithoutATokenNothingIsSent) {
    start_paired(service.base_url(), false);
    json record = invoke_ok("unpair", json::object());
    EXPECT_EQ(record["paired"], false);
    EXPECT_TRUE(pairing.device_removals().empty());
    EXPECT_EQ((*config_on_disk())["poll_wait"], 20);
}

TEST_F(Unpair, AFailedSaveKeepsTheTokenAndTheShownState) {
    start_paired(service.base_url());
    wait_until_working();
    // A non-empty directory in place of the configuration file makes the save fail.
    std::filesystem::remove(config_file());
    std::filesystem::create_directories(config_file() / "blocker");
    shell->clear_events();

    // The outcome shows the order of steps: the server is told and the in-memory configuration is
    // reset before the save fails. After the failure the token is kept, no state event is sent,
    // and the log and connection on show stay.
    std::string error = invoke_error("unpair", json::object());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(pairing.device_removals().size(), 1u) << "the server was told";
    EXPECT_EQ(stored_token(DEVICE), TOKEN)
        << "the token stays while the file still names the device";
    EXPECT_TRUE(shell->payloads("agent-state").empty());
    json now = state();
    EXPECT_EQ(now["paired"], false) << "the configuration in memory is already reset";
    EXPECT_FALSE(now["log"].empty());
    EXPECT_TRUE(now["conn"].is_object());
}

// An update hold set before unpairing survives it, and the worker that unpair stops is kept in
// stopping_workers.
TEST_F(Unpair, TheUpdateHoldAndTheStoppingWorkersStay) {
    start_paired(service.base_url());
    {
        auto rs = app->state().runtime.lock();
        rs->update_hold = true;
    }
    invoke_ok("unpair", json::object());
    auto rs = app->state().runtime.lock();
    EXPECT_TRUE(rs->update_hold);
    EXPECT_FALSE(rs->stopping_workers.empty())
        << "the stopped worker is kept for the update to wait on";
}

}  // namespace
}  // namespace bfp::app
