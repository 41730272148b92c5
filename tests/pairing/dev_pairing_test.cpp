// The development hook that scripts/run uses to pair without a person at the
// page: off unless its variables are set, loopback servers only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pairing_fixture.h"
#include "pairing_flows/dev_pairing.h"
#include "support/scoped_env.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;

// env holds this test's environment variables, and device is the token and device id the fake
// service issues for an accepted code.
class DevPairing : public test::PairingFixture {
  protected:
    test::ScopedEnv env;
    test::IssuedDevice device;
};

// With both variables set, start() alone pairs the agent. Exactly one code is redeemed, the token
// is stored under the issued device id, and the queued job reaches "printed", so the worker is
// running with that token.
TEST_F(DevPairing, WithItsVariablesSetTheAgentPairsByCodeAtStart) {
    pairing.accept_code("424242", device);
    service.queue_job(job("job-1", "#1001"));
    env.set(DEV_PAIR_CODE_VAR, "424242");
    env.set(DEV_PAIR_API_BASE_VAR, service.base_url());
    start();
    ASSERT_TRUE(shell->wait_for_payload("agent-state", [](const json& j) {
        return !j["log"].empty() && j["log"][0]["status"] == "printed";
    }));
    auto sent = pairing.code_redemptions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"code":"424242","kind":"print_agent","name":"test-host"})");
    EXPECT_EQ(stored_token("dev-1"), device.token);
}

TEST_F(DevPairing, OffWithoutItsVariablesForOtherServersAndWhenPaired) {
    pairing.accept_code("424242", device);
    env.set(DEV_PAIR_CODE_VAR, "424242");
    // A code with no server address must not pair at start.
    env.set(DEV_PAIR_API_BASE_VAR, std::nullopt);
    start();
    // Neither a remote https server nor a private-network address over plain http qualifies, even
    // when pair_for_development is called directly after start.
    env.set(DEV_PAIR_API_BASE_VAR, "https://app.bramblefield.io");
    pair_for_development(app);
    env.set(DEV_PAIR_API_BASE_VAR,
            "http://" + std::string("10.1.2.3:") + std::to_string(service.port()));
    pair_for_development(app);
    EXPECT_TRUE(pairing.code_redemptions().empty());

    // A configuration that already has a device id counts as paired, so the hook leaves it alone
    // even though both variables now point at the loopback service.
    write_config({{"api_base", service.base_url()}, {"device_id", "dev-0"}});
    env.set(DEV_PAIR_API_BASE_VAR, service.base_url());
    start();
    EXPECT_TRUE(pairing.code_redemptions().empty()) << "an agent already paired stays as it is";
    EXPECT_EQ(state()["paired"], true);
}

}  // namespace
}  // namespace bfp::app
