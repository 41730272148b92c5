#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "https_fixture.h"
#include "log/logging.h"
#include "shell/headless/headless_updater_platform.h"
#include "shell/shell_fixture.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/manual_clock.h"
#include "test_signing.h"
#include "updater/signed_update_facility.h"

namespace bfp::test {

// The update loop's waits as the manual clock sees them: the first pass a
// minute after start, then every six hours, and a download's time limit.
inline constexpr std::chrono::milliseconds FIRST = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds INTERVAL = std::chrono::seconds(21600);
inline constexpr std::chrono::milliseconds DOWNLOAD_LIMIT = std::chrono::seconds(1800);

// A gate a server handler waits at until the test opens it.
class Gate {
  public:
    void close() {
        std::lock_guard lock(m_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
        --waiting_;
    }
    bool wait_for_waiter(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
};

// The job server of these tests is the plain-http fake service on loopback,
// while the release server must use https. The facility's endpoint is moved
// from the one origin to the other (same path); every other endpoint is
// recorded and refused, so no test reaches the network.
class RoutedFacility final : public updater::UpdateFacility {
  public:
    RoutedFacility(std::shared_ptr<updater::UpdateFacility> inner, std::string from, std::string to)
        : inner_(std::move(inner)), from_(std::move(from)), to_(std::move(to)) {}

    Result<std::unique_ptr<updater::UpdateSession>, std::string> build(
        const std::string& endpoint, std::chrono::seconds timeout) override {
        {
            std::lock_guard lock(m_);
            endpoints_.push_back(endpoint);
            timeouts_.push_back(timeout);
        }
        if (endpoint.rfind(from_ + "/", 0) == 0)
            return inner_->build(to_ + endpoint.substr(from_.size()), timeout);
        if (endpoint.rfind("https://", 0) == 0)
            return make_err(std::string("not served in this test"));
        return inner_->build(endpoint, timeout);
    }
    Result<void, std::string> install(const updater::UpdateOffer& offer,
                                      std::string bytes) override {
        return inner_->install(offer, std::move(bytes));
    }
    void restart() override { inner_->restart(); }

    std::vector<std::string> endpoints() const {
        std::lock_guard lock(m_);
        return endpoints_;
    }
    std::vector<std::chrono::seconds> timeouts() const {
        std::lock_guard lock(m_);
        return timeouts_;
    }

  private:
    std::shared_ptr<updater::UpdateFacility> inner_;
    std::string from_;
    std::string to_;
    mutable std::mutex m_;
    std::vector<std::string> endpoints_;
    std::vector<std::chrono::seconds> timeouts_;
};

// One application with the real signed-release facility, a release server
// over https with a certificate made for the test run, the fake job service,
// a recording updater platform and a manual clock for every update timer.
class UpdateAppFixture : public ShellFixture {
  protected:
    static constexpr const char* DEVICE = "dev-update-1";
    static constexpr const char* TOKEN = "bfd_update_token";
    inline static const std::string RELEASE = std::string("MZ\x90\0", 4) + " a signed installer";

    UpdateAppFixture() {
        tls = updater::testing::make_self_signed(dir.path() / "tls");
        release_server = std::make_unique<FakeService>(tls);
        release_server->route("GET", "/downloads/print-agent/latest.json",
                              [this](const RecordedRequest&) {
                                  ++manifest_requests;
                                  manifest_gate.pass();
                                  std::lock_guard lock(m);
                                  return ScriptedReply::json(200, manifest);
                              });
        release_server->route("GET", "/release.exe", [this](const RecordedRequest&) {
            ++release_requests;
            release_gate.pass();
            std::lock_guard lock(m);
            return ScriptedReply::raw(200, release, "application/octet-stream");
        });

        sink = std::make_shared<LogLines>();
        sink->capture("info");

        service.set_poll_wait_cap(std::chrono::milliseconds(50));
        service.expect_token(TOKEN);
        service.serve("/docs/label.pdf", "%PDF-1.4 label");
        options.args = {"/opt/bramblefield/bramblefield-print", "--hidden"};
        platform = std::make_shared<shell::HeadlessUpdaterPlatform>(options.args);
        // Every manifest says "no newer release" until a test says otherwise.
        offer_version("0.1.1");
    }

    ~UpdateAppFixture() override {
        // The update loop never ends: from here on it parks at its next wait.
        clock->block_after(0);
        manifest_gate.open();
        release_gate.open();
        printer->release_prints();
    }

    void configure_services(app::AppServices& services) override {
        updater::SignedFacilitySettings s;
        s.updater.public_key = key.public_key_file();
        s.updater.current_version = std::string(build::VERSION);
        s.updater.platform = std::string(build::UPDATE_PLATFORM);
        s.updater.user_agent = std::string(build::USER_AGENT);
        s.updater.make_transport = http::make_transport;
        s.updater.ca_file = tls.certificate.string();
        s.installer_parent = dir.path() / "installers";
        s.platform = platform;
        facility =
            std::make_shared<RoutedFacility>(updater::make_signed_update_facility(std::move(s)),
                                             service.base_url(), release_server->base_url());
        services.updates = facility;
        services.update_clock = clock;
    }

    // The manifest offers this version, signed with the built-in key (or
    // with another one).
    void offer_version(const std::string& version, bool signed_by_us = true) {
        const updater::testing::TestKey& signer = signed_by_us ? key : stranger;
        nlohmann::json j = {{"version", version},
                            {"notes", "Label fixes"},
                            {"pub_date", "2024-05-01T12:00:00Z"},
                            {"platforms",
                             {{std::string(build::UPDATE_PLATFORM),
                               {{"url", release_server->base_url() + "/release.exe"},
                                {"signature", updater::testing::sign_file(signer, release)}}}}}};
        std::lock_guard lock(m);
        manifest = j.dump();
    }

    void set_release(std::string bytes, const std::string& version) {
        {
            std::lock_guard lock(m);
            release = std::move(bytes);
        }
        offer_version(version);
    }

    void write_paired_config(const std::string& api_base) {
        write_config({{"api_base", api_base},
                      {"device_id", DEVICE},
                      {"shop", "fern-and-finch.myshopify.com"},
                      {"device_name", "Packing desk"},
                      {"poll_wait", 0}});
        ASSERT_TRUE(credentials->set("com.bramblefield.printagent", DEVICE, TOKEN).ok());
    }

    void start_paired() {
        write_paired_config(service.base_url());
        start();
    }

    // The update parts of every "agent-state" record since the first pass
    // began, in order, with repeats of the same record folded.
    std::vector<nlohmann::json> update_views() {
        std::vector<nlohmann::json> out;
        for (const auto& p : shell->payloads("agent-state")) {
            auto u = nlohmann::json::parse(p)["update"];
            if (out.empty() && u == view("idle"))
                continue;  // records of the worker before any pass
            if (out.empty() || out.back() != u)
                out.push_back(u);
        }
        return out;
    }

    static nlohmann::json view(const char* state, nlohmann::json version = nullptr,
                               nlohmann::json error = nullptr) {
        return {{"state", state}, {"version", version}, {"error", error}};
    }

    // Waits until the page was shown this update record.
    bool shown(const nlohmann::json& v, std::chrono::milliseconds t = std::chrono::seconds(20)) {
        return shell
            ->wait_for_payload(
                "agent-state", [&](const nlohmann::json& j) { return j["update"] == v; }, t)
            .has_value();
    }

    nlohmann::json update_now() { return state()["update"]; }

    void check_for_updates() { ASSERT_TRUE(shell->invoke("check_for_updates").ok()); }

    std::mutex m;
    std::string manifest;
    std::string release = RELEASE;
    std::atomic<int> manifest_requests{0};
    std::atomic<int> release_requests{0};
    Gate manifest_gate;
    Gate release_gate;
    updater::testing::TestKey key = updater::testing::TestKey::make();
    updater::testing::TestKey stranger = updater::testing::TestKey::make();
    TlsCertificate tls;
    std::unique_ptr<FakeService> release_server;
    FakeService service;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<shell::HeadlessUpdaterPlatform> platform;
    std::shared_ptr<RoutedFacility> facility;
    std::shared_ptr<LogLines> sink;
};

}  // namespace bfp::test
