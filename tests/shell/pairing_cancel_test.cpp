/*
 * Checks how a pending browser pairing is taken, failed, reset and cancelled, and that cancelling
 * informs the server that started it. begin_pairing() writes a waiting view plus a PendingPairing
 * record. The record holds the request id, a poll token, the API base and the sender of a watch
 * whose receiver the test keeps. Taking the record closes that sender and cancelling sets it, so
 * the receiver shows whether the poll was told to stop. CancelServer is a loopback service that
 * records each DELETE it receives.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pairing_flows/pairing_cancel.h"
#include "shell_fixture.h"
#include "state/ui_state.h"
#include "support/fake_service.h"
#include "util/watch.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;

// A loopback server that records the pairing cancels it receives.
class CancelServer {
  public:
    struct Call {
        std::string path;
        std::string authorization;
    };

    explicit CancelServer(int status = 204) {
        // Any DELETE under the pairing path is recorded with its path and Authorization header, an
        // absent header stored as empty. Statuses of 400 and above get a small error body; all
        // others get an empty one.
        server_.route_matching(
            "DELETE", R"(/companion/agent-pairing/.*)",
            [this, status](const test::RecordedRequest& req) {
                std::lock_guard lock(m_);
                calls_.push_back({req.path, req.header("authorization").value_or("")});
                return test::ScriptedReply::raw(status, status >= 400 ? R"({"error":"gone"})" : "",
                                                "application/json");
            });
    }
    std::string base() const { return server_.base_url(); }
    std::vector<Call> calls() const {
        // The handler runs on the server's thread, so reads copy the list under the same mutex.
        std::lock_guard lock(m_);
        return calls_;
    }

  private:
    test::FakeService server_;
    mutable std::mutex m_;
    std::vector<Call> calls_;
};

class PairingCancelTest : public test::ShellFixture {
  protected:
    void SetUp() override { start(); }

    // Puts a waiting browser pairing in place; returns the poll's receiver.
    WatchReceiver begin_pairing(std::string request_id,
                                std::string api_base = "http://127.0.0.1:1") {
        // The watch starts false. Calling this twice replaces the first record, and its sender
        // goes with it.
        auto [tx, rx] = make_watch(false);
        auto rs = app->state().runtime.lock();
        rs->pairing = PairingView{PairingView::State::Waiting, std::nullopt, "CODE",
                                  "https://app.test/approve"};
        rs->pending_pairing = PendingPairing{std::move(request_id), "poll-secret",
                                             std::move(api_base), std::move(tx)};
        return std::move(rx);
    }
    bool pending() { return app->state().runtime.lock()->pending_pairing.has_value(); }
    PairingView view() { return app->state().runtime.lock()->pairing; }
};

TEST_F(PairingCancelTest, TakeMatchesTheWholeRequestIdOnly) {
    auto rx = begin_pairing("req-123");
    // Only the exact, case-sensitive id matches. Prefixes, longer ids and the empty string leave
    // both the record and its sender in place.
    EXPECT_FALSE(take_pairing_if(app->state(), "req-12"));
    EXPECT_FALSE(take_pairing_if(app->state(), "req-1234"));
    EXPECT_FALSE(take_pairing_if(app->state(), "REQ-123"));
    EXPECT_FALSE(take_pairing_if(app->state(), ""));
    EXPECT_TRUE(pending());
    EXPECT_FALSE(rx.sender_closed());
    EXPECT_TRUE(take_pairing_if(app->state(), "req-123"));
    EXPECT_FALSE(pending());
    EXPECT_TRUE(rx.sender_closed()) << "the poll's cancel signal closes with the record";
    EXPECT_EQ(view().state, PairingView::State::Waiting) << "the view is left to the caller";
    EXPECT_FALSE(take_pairing_if(app->state(), "req-123"));
}

TEST_F(PairingCancelTest, FailureOfTheCurrentPairingShowsTheMessage) {
    auto rx = begin_pairing("req-1");
    shell->clear_events();
    // A failure for the current id drops the record and emits an error view with the code and URL
    // cleared.
    fail_pairing(app, "req-1", "pairing expired — start again");
    EXPECT_FALSE(pending());
    auto payloads = shell->payloads("agent-state");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(json::parse(payloads[0])["pairing"], (json{{"state", "error"},
                                                         {"error", "pairing expired — start again"},
                                                         {"user_code", nullptr},
                                                         {"browser_url", nullptr}}));
}

TEST_F(PairingCancelTest, LateFailureOfAReplacedPairingChangesNothing) {
    auto old_rx = begin_pairing("req-old");
    auto new_rx = begin_pairing("req-new");
    shell->clear_events();
    // The old id no longer matches the record, so its late failure leaves the new pairing waiting
    // and emits nothing.
    fail_pairing(app, "req-old", "declined");
    EXPECT_TRUE(pending());
    EXPECT_EQ(view().state, PairingView::State::Waiting);
    EXPECT_EQ(state_events(), 0u);
}

TEST_F(PairingCancelTest, FailureAfterACancelLeavesTheViewIdle) {
    auto rx = begin_pairing("req-1");
    reset_pairing(app);
    shell->clear_events();
    // reset_pairing() already removed the record, so this failure matches nothing and the idle
    // view stays.
    fail_pairing(app, "req-1", "network error");
    EXPECT_EQ(view(), PairingView::idle());
    EXPECT_EQ(state_events(), 0u);
}

TEST_F(PairingCancelTest, ResetWithNothingPendingStillGoesIdleAndEmits) {
    {
        auto rs = app->state().runtime.lock();
        rs->pairing = PairingView::failed("old failure");
    }
    shell->clear_events();
    reset_pairing(app);
    EXPECT_EQ(view(), PairingView::idle());
    EXPECT_EQ(state_events(), 1u);
}

TEST_F(PairingCancelTest, CancelTellsThePairingsOwnServerOnceWithItsPollToken) {
    CancelServer server;
    // The base ends in a slash, yet the expected request path below has a single slash, so the
    // path is joined without doubling it.
    auto rx = begin_pairing("req-7", server.base() + "/");
    // The page's server field moving on does not matter: the record's base is used.
    {
        auto cfg = app->state().config.lock();
        cfg->api_base = "https://elsewhere.test";
    }
    auto reply = shell->invoke("cancel_browser_pair");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::parse(reply.value())["pairing"]["state"], "idle");
    EXPECT_TRUE(rx.current()) << "the poll was told to stop";
    ASSERT_TRUE(test::eventually([&] { return server.calls().size() == 1; }));
    auto call = server.calls()[0];
    EXPECT_EQ(call.path, "/companion/agent-pairing/req-7.json");
    EXPECT_EQ(call.authorization, "Bearer poll-secret");
    // The extra wait shows that no second request arrives within 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(PairingCancelTest, ServerRefusalIsDropped) {
    CancelServer server(404);
    // The count is checked at once, without eventually(), so this call returns only after the
    // server has answered; the 404 is swallowed.
    cancel_pairing_on_server("gone", "tok", server.base());
    ASSERT_EQ(server.calls().size(), 1u);
    cancel_pairing_on_server("x", "tok", "http://127.0.0.1:1");  // nobody listens: nothing happens
}

TEST_F(PairingCancelTest, AbortAfterThePollEndedStillTellsTheServer) {
    CancelServer server;
    auto [tx, rx] = make_watch(false);
    { auto gone = std::move(rx); }
    abort_pending_pairing(PendingPairing{"req-9", "pt", server.base(), std::move(tx)});
    EXPECT_TRUE(test::eventually([&] { return server.calls().size() == 1; }));
}

}  // namespace
}  // namespace bfp::app
