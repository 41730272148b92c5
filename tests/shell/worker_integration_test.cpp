// The job worker through the headless shell against the fake service on
// loopback: what the page sees while jobs print, and what the server hears.
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell_fixture.h"
#include "state/ui_state.h"
#include "support/fake_service.h"
#include "worker/worker_control.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* TOKEN = "bfd_integration-token";
constexpr const char* DEVICE = "dev-42";

class WorkerIntegration : public test::ShellFixture {
  protected:
    WorkerIntegration() {
        service.set_poll_wait_cap(50ms);
        service.expect_token(TOKEN);
        service.serve("/docs/label.pdf", "%PDF-1.4 label");
        printer->set_printers({{"Label printer", std::string("ZDesigner"), true}});
    }

    void start_paired() {
        write_config({{"api_base", service.base_url() + "/"},
                      {"device_id", DEVICE},
                      {"shop", "fern-and-finch.myshopify.com"},
                      {"device_name", "Packing desk"},
                      {"poll_wait", 0}});
        ASSERT_TRUE(credentials->set("com.bramblefield.printagent", DEVICE, TOKEN).ok());
        start();
    }

    static json job(std::string id, std::string order_name) {
        return {{"id", std::move(id)},
                {"type", "label"},
                {"format", "pdf"},
                {"url", "/docs/label.pdf"},
                {"order_name", std::move(order_name)}};
    }

    // Every "agent-state" record in the order the page received them.
    std::vector<json> records() {
        std::vector<json> out;
        for (const auto& p : shell->payloads("agent-state"))
            out.push_back(json::parse(p));
        return out;
    }

    std::map<std::string, int> prints_per_document_name() {
        std::map<std::string, int> counts;
        for (const auto& p : printer->prints())
            ++counts[p.options.document_name];
        return counts;
    }

    test::FakeService service;
};

TEST_F(WorkerIntegration, AJobShowsPrintingThenPrintedInPlaceAndIsAcknowledged) {
    service.queue_job(job("job-1", "#1001"));
    start_paired();

    auto printed = shell->wait_for_payload("agent-state", [](const json& j) {
        return !j["log"].empty() && j["log"][0]["status"] == "printed";
    });
    ASSERT_TRUE(printed.has_value());
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-1/ack.json", 1));

    // The page saw the entry appear as "printing" and then change where it stood.
    std::vector<std::string> statuses;
    for (const json& r : records()) {
        ASSERT_LE(r["log"].size(), 1u);
        if (r["log"].empty())
            continue;
        EXPECT_EQ(r["log"][0]["id"], "job-1");
        EXPECT_EQ(r["log"][0]["label"], "#1001");
        if (statuses.empty() || statuses.back() != r["log"][0]["status"]) {
            statuses.push_back(r["log"][0]["status"]);
        }
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"printing", "printed"}));

    json last = json::parse(*printed);
    EXPECT_EQ(last["paired"], true);
    EXPECT_EQ(last["shop"], "fern-and-finch.myshopify.com");
    EXPECT_EQ(last["log"][0]["error"], nullptr);
    EXPECT_EQ(last["printers"],
              (json::array(
                  {{{"name", "Label printer"}, {"driver", "ZDesigner"}, {"is_default", true}}})));

    auto acks = service.acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].job_id, "job-1");
    EXPECT_EQ(acks[0].body, R"({"error":null,"error_code":null,"status":"printed"})");

    auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].document, "%PDF-1.4 label");
    EXPECT_EQ(prints[0].options.document_name, "Bramblefield #1001");

    // The poll wait 0 of the configuration went out as 5.
    auto polls = service.requests_to("/companion/agent/jobs.json");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].target, "/companion/agent/jobs.json?wait=5");
    EXPECT_TRUE(shell->wait_for_payload(
        "agent-state", [](const json& j) { return j["conn"]["state"] == "online"; }));
}

TEST_F(WorkerIntegration, ARejectedTokenShowsUnauthorized) {
    service.expect_token("bfd_someone-else");
    start_paired();
    auto seen = shell->wait_for_payload("agent-state", [](const json& j) {
        return j["conn"].is_object() && j["conn"]["state"] == "unauthorized";
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(json::parse(*seen)["conn"], (json{{"state", "unauthorized"}}));
    EXPECT_EQ(json::parse(*seen)["paired"], true);
}

// The pairing rule holds for a base edited by hand into config.json: a plain
// "http" base that is not this computer shows offline naming it and is sent
// nothing, even when it would reach the very same server.
TEST_F(WorkerIntegration, APlainHttpBaseOffThisComputerIsNeverSentTheToken) {
    const std::string port = std::to_string(service.port());
    struct Case {
        std::string base;
        bool sent;
    };
    // The refused ones first, so that the server has heard nothing at all then.
    const Case cases[] = {
        {"http://127.1:" + port, false},    {"http://shop.example:" + port, false},
        {"HTTP://10.0.0.5/", false},        {"http://[::2]:" + port, false},
        {"http://127.0.0.1:" + port, true}, {"http://localhost:" + port + "/", true},
    };
    ASSERT_TRUE(credentials->set("com.bramblefield.printagent", DEVICE, TOKEN).ok());
    start();
    std::size_t reports = 0;  // one per worker run, at its start
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        {
            auto cfg = app->state().config.lock();
            cfg->api_base = c.base;
            cfg->device_id = DEVICE;
            cfg->shop = "fern-and-finch.myshopify.com";
        }
        start_worker(app);
        if (c.sent) {
            ASSERT_TRUE(service.wait_for_requests("/companion/agent/printers.json", ++reports));
            auto last = service.requests_to("/companion/agent/printers.json").back();
            EXPECT_EQ(last.header("authorization"), "Bearer " + std::string(TOKEN));
            continue;
        }
        {
            auto rs = app->state().runtime.lock();
            EXPECT_FALSE(rs->worker.has_value());
            EXPECT_EQ(rs->conn, ConnState::offline(insecure_server_base_text(c.base)));
        }
        EXPECT_EQ(state()["conn"],
                  (json{{"state", "offline"},
                        {"error", "insecure server address " + c.base +
                                      " \u2014 http:// is allowed only for a server on this "
                                      "computer (localhost); re-pair the agent"}}));
        EXPECT_TRUE(service.requests_to("/companion/agent/jobs.json").empty());
        EXPECT_TRUE(service.requests_to("/companion/agent/printers.json").empty());
    }
    stop_worker(app->state());
    // Nothing ever came by the refused name of this very server.
    for (const char* path : {"/companion/agent/jobs.json", "/companion/agent/printers.json"}) {
        for (const auto& request : service.requests_to(path))
            EXPECT_NE(request.header("host"), "127.1:" + port) << path;
    }
}

TEST_F(WorkerIntegration, RestartingTheWorkerNeverPrintsAJobTwice) {
    // Like the real service, the poll hands out every job until it was
    // acknowledged, so a reply dropped by a stopped loop comes again.
    // Shared with the route, which stopped loops may still reach after this body returned.
    struct Offered {
        std::mutex m;
        std::vector<json> jobs;
    };
    auto offered = std::make_shared<Offered>();
    service.route("GET", "/companion/agent/jobs.json",
                  [this, offered](const test::RecordedRequest&) {
                      std::set<std::string> acked;
                      for (const auto& a : service.acks())
                          acked.insert(a.job_id);
                      json body = {{"jobs", json::array()}};
                      {
                          std::lock_guard lock(offered->m);
                          for (const auto& j : offered->jobs) {
                              if (!acked.count(j["id"].get<std::string>()))
                                  body["jobs"].push_back(j);
                          }
                      }
                      if (body["jobs"].empty())
                          std::this_thread::sleep_for(20ms);
                      return test::ScriptedReply::json(200, body.dump());
                  });
    start_paired();
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 3; ++k) {
            std::string id = "job-" + std::to_string(round) + "-" + std::to_string(k);
            std::lock_guard lock(offered->m);
            offered->jobs.push_back(job(id, id));
        }
        // A restart while the jobs of this round may be in flight.
        start_worker(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(15 * round));
    }
    ASSERT_TRUE(test::eventually(
        [&] {
            std::set<std::string> acked;
            for (const auto& a : service.acks())
                acked.insert(a.job_id);
            return acked.size() == 18;
        },
        30s));

    auto counts = prints_per_document_name();
    EXPECT_EQ(counts.size(), 18u);
    for (const auto& [name, n] : counts)
        EXPECT_EQ(n, 1) << name;

    // Every started loop is either current or kept for the update cycle.
    auto rs = app->state().runtime.lock();
    EXPECT_TRUE(rs->worker.has_value());
    EXPECT_EQ(rs->stopping_workers.size(), 6u);
}

TEST_F(WorkerIntegration, ConcurrentStartsLoseNoWorkerHandle) {
    start_paired();
    constexpr int PER_THREAD = 8;
    std::thread a([&] {
        for (int i = 0; i < PER_THREAD; ++i)
            start_worker(app);
    });
    std::thread b([&] {
        for (int i = 0; i < PER_THREAD; ++i)
            start_worker(app);
    });
    a.join();
    b.join();
    auto rs = app->state().runtime.lock();
    ASSERT_TRUE(rs->worker.has_value());
    // The worker of the setup step plus one per call: one current, the rest stopping.
    EXPECT_EQ(rs->stopping_workers.size(), static_cast<std::size_t>(2 * PER_THREAD));
}

TEST_F(WorkerIntegration, AfterAnUnpairingTheOldLoopChangesNothing) {
    start_paired();
    ASSERT_TRUE(shell->wait_for_payload(
        "agent-state", [](const json& j) { return j["conn"]["state"] == "online"; }));
    // What unpairing does to the runtime state (the command itself is built elsewhere).
    stop_worker(app->state());
    {
        auto rs = app->state().runtime.lock();
        reset_runtime_state(*rs);
    }
    service.queue_job(job("late", "late"));
    // The stopped loop may still be finishing a reply; whatever it sends now is ignored.
    ASSERT_TRUE(test::eventually([&] {
        auto rs = app->state().runtime.lock();
        return std::all_of(rs->stopping_workers.begin(), rs->stopping_workers.end(),
                           [](const TaskHandle<void>& t) { return t.is_finished(); });
    }));
    auto j = state();
    EXPECT_TRUE(j["conn"].is_null());
    EXPECT_TRUE(j["printers"].empty());
    EXPECT_TRUE(j["log"].empty());
}

}  // namespace
}  // namespace bfp::app
