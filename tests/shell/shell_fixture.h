/*
 * Test support for the headless shell. ShellFixture owns a fresh temporary folder and points the
 * shell's config and resource folders into it. build() wires an application from in-memory
 * credentials, a marking data protection and one shared recording printer. Tests adjust options or
 * override configure_services, call build() or start(), then read state through the get_state
 * command and the recorded agent-state events. The destructor stops any worker and waits for every
 * stopping task. eventually() polls a predicate in real time for checks that depend on other
 * threads.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "setup/setup.h"
#include "shell/headless/headless_shell.h"
#include "state/app.h"
#include "support/recording_printer.h"
#include "worker/worker_control.h"

namespace bfp::test {

// Data protection that only marks the bytes; enough for files the tests read.
class MarkingProtection final : public DataProtection {
  public:
    // Prepends the two marker bytes so that unprotect can recognise and strip them; for the plain
    // bytes {1,2} the result is {'P',':',1,2}.
    Result<std::vector<std::uint8_t>, ProtectionError> protect(
        const std::vector<std::uint8_t>& plain) override {
        std::vector<std::uint8_t> out = {'P', ':'};
        out.insert(out.end(), plain.begin(), plain.end());
        return out;
    }
    Result<std::vector<std::uint8_t>, ProtectionError> unprotect(
        const std::vector<std::uint8_t>& sealed) override {
        // Input shorter than the marker, or not starting with it, is an error rather than being
        // returned as is, so unmarked files fail to read.
        if (sealed.size() < 2 || sealed[0] != 'P' || sealed[1] != ':') {
            ProtectionError e;
            e.message = "not protected here";
            return make_err(std::move(e));
        }
        return std::vector<std::uint8_t>(sealed.begin() + 2, sealed.end());
    }
};

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // Two random numbers in the name keep separate fixtures, and parallel runs, from sharing a
        // folder.
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("bfp-shell-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// One application on a headless shell with a recording printer and an
// in-memory credential store.
class ShellFixture : public ::testing::Test {
  protected:
    ShellFixture() {
        // Both folders sit under the temporary folder, so each test starts with no config file and
        // its own resource root.
        options.config_dir = dir.path() / "config" / "com.bramblefield.printagent";
        options.resource_dir = dir.path() / "exe";
    }

    // Builds the application (after the test adjusted the options).
    void build() {
        // The shell is built from the options as they stand here, so a test must change options
        // before calling build or start.
        shell = std::make_shared<shell::HeadlessShell>(options);
        app::AppServices services;
        services.shell = shell;
        services.credentials = credentials;
        services.protection = protection;
        // Every call hands out the same recording printer; the folder argument of each call is
        // appended under folders_m, so tests can see which folder the app resolved.
        services.make_printer = [this](std::optional<std::filesystem::path> folder) {
            {
                std::lock_guard lock(folders_m);
                pdfium_folders.push_back(folder);
            }
            return std::shared_ptr<PrinterBackend>(printer);
        };
        services.job_env.handled = std::make_shared<HandledJobs>();
        services.job_env.host_name = [] { return std::string("test-host"); };
        // Subclasses can change the services here, before the app is constructed from them.
        configure_services(services);
        app = std::make_shared<app::App>(std::move(services));
        // Handlers are registered only after the app exists, since they are given its handle.
        app::register_app_handlers(app);
    }

    // Stops every job loop the test started and waits for it, so none
    // outlives the test's objects.
    ~ShellFixture() override {
        // A test that never built the app, or whose app has no state, has nothing to stop.
        if (!app || !app->has_state())
            return;
        // stop_worker moves any running handle into stopping_workers; the list is taken out under
        // the runtime lock and waited on after the lock is released.
        app::stop_worker(app->state());
        std::vector<TaskHandle<void>> tasks;
        {
            auto rs = app->state().runtime.lock();
            tasks = std::move(rs->stopping_workers);
        }
        for (auto& t : tasks) {
            // Each task gets up to 20 seconds; a task still running then fails the test instead of
            // hanging it.
            EXPECT_TRUE(t.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        }
    }

    virtual void configure_services(app::AppServices&) {}

    // Builds and runs the setup step.
    void start() {
        build();
        auto started = shell->start();
        // A failed start ends the test and prints the shell's error text.
        ASSERT_TRUE(started.ok()) << started.error();
    }

    void write_config(const nlohmann::json& j) {
        std::filesystem::create_directories(options.config_dir);
        // Written as indented JSON to config.json in the config folder, so it must happen before
        // start reads the config.
        std::ofstream(options.config_dir / "config.json") << j.dump(2);
    }

    nlohmann::json state() {
        auto reply = shell->invoke("get_state");
        EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
        // On a failed invoke the expectation records the error and a null JSON value is returned,
        // so the test can go on.
        return reply.ok() ? nlohmann::json::parse(reply.value()) : nlohmann::json();
    }

    // Counts agent-state events since the shell's events were last cleared.
    std::size_t state_events() { return shell->payloads("agent-state").size(); }

    TempDir dir;
    shell::HeadlessOptions options;
    std::shared_ptr<CredentialStore> credentials = memory_credential_store();
    std::shared_ptr<DataProtection> protection = std::make_shared<MarkingProtection>();
    std::shared_ptr<RecordingPrinter> printer = std::make_shared<RecordingPrinter>();
    std::mutex folders_m;
    // One entry per make_printer call, in call order; nullopt when the app passed no folder.
    std::vector<std::optional<std::filesystem::path>> pdfium_folders;
    std::shared_ptr<shell::HeadlessShell> shell;
    app::AppHandle app;
};

// Waits (bounded, real time) until pred holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 2 ms; the final check after the deadline still counts a condition that became
    // true at the last moment.
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

}  // namespace bfp::test
