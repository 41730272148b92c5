/*
 * Runs single manual update passes through a whole application and checks the page's update
 * record, the log, the endpoints the facility was asked to build and the worker state afterwards.
 * The manual clock blocks every first-minute and six-hour wait, so the loop parks before any timed
 * pass runs. A check_for_updates command wakes it, and the next blocked wait marks the pass as
 * finished. A few tests also block the download limit, or use the manifest and release gates to
 * hold a server handler mid-request.
 */
#include <chrono>
#include <thread>

#include "update/update_cycle.h"
#include "update_app_fixture.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;


// Each test asks for one manual pass and parks the loop afterwards.
class UpdateCycle : public UpdateAppFixture {
  protected:
    // Blocking both timed waits means no pass ever starts by itself; other waits, such as the
    // five-second uptodate display, are not held and end at once.
    UpdateCycle() {
        clock->block_waits_of(FIRST);
        clock->block_waits_of(INTERVAL);
    }

    // The first blocked wait is the loop parked before its first timed pass and the second is the
    // loop parked after the manual pass, so all the pass recorded is visible once this returns.
    void run_manual_pass() {
        ASSERT_TRUE(clock->wait_blocked_total(1));
        check_for_updates();
        ASSERT_TRUE(clock->wait_blocked_total(2));
    }
};

TEST_F(UpdateCycle, AManualPassWithNothingNewerShowsUpToDateForFiveSeconds) {
    start_paired();
    run_manual_pass();
    EXPECT_EQ(update_views(), (std::vector<nlohmann::json>{
                                  view("checking"), view("uptodate", "0.1.1"), view("idle")}));
    // requested()[0] is the first-minute wait; index 1 is the uptodate display, which lasts five
    // seconds before the record goes back to idle.
    EXPECT_EQ(clock->requested()[1], std::chrono::seconds(5));
    EXPECT_EQ(app::current_version_string(), "0.1.1");
    // One facility build, with a 30-second check timeout.
    EXPECT_EQ(facility->timeouts(), (std::vector<std::chrono::seconds>{30s}));
}

TEST_F(UpdateCycle, TheManifestAddressComesFromTheServerBase) {
    const std::string def =
        std::string(build::DEFAULT_API_BASE) + "/downloads/print-agent/latest.json";
    // Blank or missing: the default server; several trailing "/" become one.
    write_config({{"api_base", "  "}});
    // No device or token is written, so the agent is unpaired; the pass still runs.
    start();
    run_manual_pass();
    ASSERT_EQ(facility->endpoints().size(), 1u);
    EXPECT_EQ(facility->endpoints()[0], def);
    // RoutedFacility refuses every https endpoint, so the default server ends in its refusal
    // message rather than a network request.
    EXPECT_EQ(update_now(), view("error", nullptr, "not served in this test"));
}

TEST_F(UpdateCycle, TrailingSlashesOfTheServerBaseGiveOneSlash) {
    // Three trailing slashes on the job server address still give one slash before the manifest
    // path, and the routed request reaches the release server once.
    write_paired_config(service.base_url() + "///");
    start();
    run_manual_pass();
    ASSERT_EQ(facility->endpoints().size(), 1u);
    EXPECT_EQ(facility->endpoints()[0], service.base_url() + "/downloads/print-agent/latest.json");
    EXPECT_EQ(manifest_requests.load(), 1);
}

TEST_F(UpdateCycle, AServerBaseWithoutSchemeFailsWithTheParsersDescription) {
    write_config({{"api_base", "shop.example"}});
    start();
    run_manual_pass();
    const std::string message =
        "bad update endpoint shop.example/downloads/print-agent/latest.json: relative URL "
        "without a base";
    // The address without a scheme fails URL parsing before the facility is asked to build
    // anything.
    EXPECT_EQ(update_now(), view("error", nullptr, message));
    // The page shows the bare message; the log has it after the prefix.
    EXPECT_TRUE(sink->contains(
        "WARN  bramblefield_print_agent_lib::updater] update check failed: " + message));
    // No facility build was attempted.
    EXPECT_TRUE(facility->endpoints().empty());
}

TEST_F(UpdateCycle, APlainHttpServerBaseIsRefusedByTheFacility) {
    // Port 1 does not match the routed job server, so RoutedFacility passes this http address to
    // the real facility, which refuses it.
    write_paired_config("http://127.0.0.1:1");
    start();
    run_manual_pass();
    const std::string message =
        "update endpoint http://127.0.0.1:1/downloads/print-agent/latest.json does not use https";
    EXPECT_EQ(update_now(), view("error", nullptr, message));
    EXPECT_TRUE(sink->contains("update check failed: " + message));
    auto rs = app->state().runtime.lock();
    // The failed check did not stop the print worker.
    EXPECT_TRUE(rs->worker.has_value());
}

TEST_F(UpdateCycle, AFailedCheckLeavesTheWorkerAlone) {
    start_paired();
    ASSERT_TRUE(clock->wait_blocked_total(1));
    {
        std::lock_guard lock(m);
        // Set after the loop parked and before the pass fetches the manifest, so only this pass
        // reads the broken text.
        manifest = "{not json";
    }
    check_for_updates();
    ASSERT_TRUE(clock->wait_blocked_total(2));
    auto v = update_now();
    EXPECT_EQ(v["state"], "error");
    EXPECT_EQ(v["version"], nullptr);
    EXPECT_NE(v["error"].get<std::string>().find("invalid update manifest"), std::string::npos)
        << v;
    auto rs = app->state().runtime.lock();
    EXPECT_TRUE(rs->worker.has_value());
    // No install step was reached, so the hold on starting workers stays clear.
    EXPECT_FALSE(rs->update_hold);
}

TEST_F(UpdateCycle, ABadSignatureNeverReachesTheInstallStep) {
    // With the download limit blocked too, the download's wait becomes the second blocked wait and
    // the loop's next wait the third.
    clock->block_waits_of(DOWNLOAD_LIMIT);
    start_paired();
    // Set after start, replacing the fixture's default offer, with the stranger key's signature.
    offer_version("0.2.0", /*signed_by_us=*/false);
    ASSERT_TRUE(clock->wait_blocked_total(1));
    check_for_updates();
    // The download wait, then the loop's next wait.
    ASSERT_TRUE(clock->wait_blocked_total(3));
    auto views = update_views();
    ASSERT_GE(views.size(), 3u);
    // The release was fetched once before the error, so the signature is checked on the downloaded
    // bytes, after the downloading record.
    EXPECT_EQ(views[views.size() - 2], view("downloading", "0.2.0"));
    const auto last = views.back();
    EXPECT_EQ(last["state"], "error");
    EXPECT_EQ(last["version"], nullptr);
    EXPECT_EQ(last["error"].get<std::string>().rfind("download failed: ", 0), 0u) << last;
    EXPECT_EQ(release_requests.load(), 1);
    // No platform call at all: no exit cleanup and no installer start.
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_TRUE(sink->contains("update available: v0.2.0 (running v0.1.1)"));
    EXPECT_FALSE(sink->contains("installing v0.2.0"));
    auto rs = app->state().runtime.lock();
    EXPECT_TRUE(rs->worker.has_value());
    EXPECT_FALSE(rs->update_hold);
    // Nothing was written for an installer.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "installers"));
}

TEST_F(UpdateCycle, ADownloadBeyondItsLimitIsAbandoned) {
    start_paired();
    offer_version("0.2.0");
    // The download limit is not blocked here, so the manual clock ends that wait at once while the
    // closed gate still holds the download, and the pass reports a timeout of the full 1800
    // seconds.
    release_gate.close();
    run_manual_pass();
    EXPECT_EQ(update_now(), view("error", nullptr, "download timed out after 1800s"));
    // The limit is the pass's first wait, right after the first minute.
    EXPECT_EQ(clock->requested()[1], DOWNLOAD_LIMIT);
    EXPECT_TRUE(platform->calls().empty());
}

TEST_F(UpdateCycle, ACheckRequestedDuringUpToDateIsOverwrittenThenRunsAgain) {
    start_paired();
    ASSERT_TRUE(clock->wait_blocked_total(1));
    // A closed gate keeps the pass inside its manifest request, so the second command arrives
    // while the record is checking.
    manifest_gate.close();
    check_for_updates();
    ASSERT_TRUE(manifest_gate.wait_for_waiter());
    // The command leaves a running check alone ("checking" is not reset).
    check_for_updates();
    EXPECT_EQ(update_now(), view("checking"));
    manifest_gate.open();
    // The stored request gives exactly one more pass, hence two manifest requests.
    ASSERT_TRUE(eventually([&] { return manifest_requests.load() == 2; }));
    ASSERT_TRUE(clock->wait_blocked_total(2));
    // Both passes were manual, so each shows uptodate and then idle.
    auto views = update_views();
    EXPECT_EQ(views, (std::vector<nlohmann::json>{view("checking"), view("uptodate", "0.1.1"),
                                                  view("idle"), view("checking"),
                                                  view("uptodate", "0.1.1"), view("idle")}));
}

}  // namespace
}  // namespace bfp::test
