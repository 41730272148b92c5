/*
 * Shared setup for the pairing tests, layered on ShellFixture. It runs one application against a
 * loopback fake service with pairing endpoints and injects a manual clock into the app's services.
 * Tests first script the service, accepting codes or pushing replies, then call start() and drive
 * the app through shell commands with invoke_ok and invoke_error. Afterwards they inspect the
 * recorded requests, the configuration file and the credential store. pairing is constructed from
 * service, so service must stay declared before it.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/shell_fixture.h"
#include "support/fake_service.h"
#include "support/manual_clock.h"
#include "support/pairing_service.h"

namespace bfp::test {

// The credential-store service name. Tokens are stored under it, keyed by device id.
inline constexpr const char* SERVICE_NAME = "com.bramblefield.printagent";

// One application on the headless shell against the fake service on
// loopback, with the pairing endpoints and a clock whose waits return at once.
class PairingFixture : public ShellFixture {
  protected:
    // The 50 ms cap keeps the fake service's long polls short. The label is served at the path
    // that job() points to, and one printer is listed for jobs to print on.
    PairingFixture() {
        service.set_poll_wait_cap(std::chrono::milliseconds(50));
        service.serve("/docs/label.pdf", "%PDF-1.4 label");
        printer->set_printers({{"Label printer", std::string("ZDesigner"), true}});
    }

    // Makes the application wait on the manual clock, so tests control its sleeps.
    void configure_services(app::AppServices& services) override { services.clock = clock; }

    std::filesystem::path config_file() const { return options.config_dir / "config.json"; }

    // Returns nullopt when the file cannot be opened. Content that is not valid JSON makes parse
    // throw.
    std::optional<nlohmann::json> config_on_disk() const {
        std::ifstream in(config_file());
        if (!in)
            return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }

    // Returns nullopt when the store has no token for this device id.
    std::optional<std::string> stored_token(const std::string& device_id) {
        auto got = credentials->get(SERVICE_NAME, device_id);
        if (!got)
            return std::nullopt;
        return got.value();
    }

    // The relative url matches the document the constructor serves.
    static nlohmann::json job(std::string id, std::string order_name) {
        return {{"id", std::move(id)},
                {"type", "label"},
                {"format", "pdf"},
                {"url", "/docs/label.pdf"},
                {"order_name", std::move(order_name)}};
    }

    // A failed command is recorded with EXPECT rather than ASSERT, so the test goes on and gets a
    // null JSON value. A successful reply is parsed as JSON.
    nlohmann::json invoke_ok(const std::string& name, nlohmann::json args) {
        auto reply = shell->invoke(name, std::move(args));
        EXPECT_TRUE(reply.ok()) << name << ": " << (reply.ok() ? "" : reply.error());
        return reply.ok() ? nlohmann::json::parse(reply.value()) : nlohmann::json();
    }

    // Returns an empty string when the command unexpectedly succeeds, after recording the failure.
    std::string invoke_error(const std::string& name, nlohmann::json args) {
        auto reply = shell->invoke(name, std::move(args));
        EXPECT_FALSE(reply.ok()) << name << " succeeded: " << (reply.ok() ? reply.value() : "");
        return reply.ok() ? std::string() : reply.error();
    }

    // Every agent-state payload emitted so far, in order, each parsed as JSON.
    std::vector<nlohmann::json> records() {
        std::vector<nlohmann::json> out;
        for (const auto& p : shell->payloads("agent-state"))
            out.push_back(nlohmann::json::parse(p));
        return out;
    }

    nlohmann::json pairing_view() { return state()["pairing"]; }

    // The durations the application asked the manual clock to sleep, in order.
    std::vector<std::chrono::milliseconds> waits() const { return clock->sleeps(); }

    FakeService service;
    PairingService pairing{service};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

}  // namespace bfp::test
