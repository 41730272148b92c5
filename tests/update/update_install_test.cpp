#include <chrono>
#include <thread>

#include "update/update_install.h"
#include "update_app_fixture.h"
#include "worker/worker_control.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds SETTLE = std::chrono::seconds(600);

const char* const POSTPONED = "a print job is still running — update postponed";

// A newer signed release is offered; the timed first pass (a minute after
// start, at once on the manual clock) finds it. Downloads always finish.
class UpdateInstall : public UpdateAppFixture {
  protected:
    UpdateInstall() {
        clock->block_waits_of(DOWNLOAD_LIMIT);
        clock->block_waits_of(INTERVAL);
        offer_version("0.2.0");
    }

    // A paired agent whose worker is in the middle of printing a job.
    void start_printing() {
        printer->hold_prints();
        service.queue_job({{"id", "job-1"},
                           {"type", "label"},
                           {"format", "pdf"},
                           {"url", "/docs/label.pdf"},
                           {"order_name", "#1001"}});
        clock->block_waits_of(FIRST);
        start_paired();
        ASSERT_TRUE(printer->wait_for_prints(1));
        check_for_updates();
    }

    bool hold_set() {
        auto rs = app->state().runtime.lock();
        return rs->update_hold;
    }
};

TEST_F(UpdateInstall, ASignedNewerReleaseInstallsAfterTheWorkerSettled) {
    clock->block_waits_of(SETTLE);
    start_printing();
    ASSERT_TRUE(shown(view("installing", "0.2.0")));
    ASSERT_TRUE(eventually([&] { return hold_set(); }));
    // The job is still printing: nothing of the install has happened.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_TRUE(service.acks().empty());

    printer->release_prints();
    ASSERT_TRUE(platform->wait_for_call("restart"));
    // The job was printed and acknowledged before the installer started.
    ASSERT_EQ(service.acks().size(), 1u);
    EXPECT_EQ(service.acks()[0].job_id, "job-1");
    EXPECT_EQ(platform->calls(), (std::vector<std::string>{"exit_cleanup", "start_installer",
                                                           "end_process 0", "restart"}));
    const auto starts = platform->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].bytes, RELEASE);
    EXPECT_EQ(starts[0].kind, updater::InstallerKind::Executable);
    EXPECT_TRUE(starts[0].installer.is_absolute());
    EXPECT_EQ(starts[0].installer.parent_path().parent_path(), dir.path() / "installers");
    EXPECT_EQ(starts[0].relaunch, (std::vector<std::string>{"--hidden"}));
    EXPECT_TRUE(
        sink->contains("INFO  bramblefield_print_agent_lib::updater] worker stopped; "
                       "installing v0.2.0"));
    EXPECT_TRUE(sink->contains("update installed; restarting"));
    // The process would have ended with the hold still set.
    EXPECT_TRUE(hold_set());
}

TEST_F(UpdateInstall, AWorkerStillPrintingAtTheDeadlinePostpones) {
    start_printing();
    ASSERT_TRUE(shown(view("error", "0.2.0", POSTPONED)));
    EXPECT_TRUE(
        sink->contains("WARN  bramblefield_print_agent_lib::updater] worker did not "
                       "settle within 600s; postponing update to v0.2.0"));
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_FALSE(sink->contains("installing v0.2.0"));
    {
        auto rs = app->state().runtime.lock();
        EXPECT_FALSE(rs->update_hold);
        // A fresh worker came back; the old task is in no list any more.
        EXPECT_TRUE(rs->worker.has_value());
        EXPECT_TRUE(rs->stopping_workers.empty());
    }
    // The stopped loop still finishes its job by itself.
    printer->release_prints();
    ASSERT_TRUE(eventually([&] { return service.acks().size() == 1; }));
    EXPECT_EQ(printer->prints().size(), 1u);
}

TEST_F(UpdateInstall, AFileThatIsNoInstallerIsAnInstallError) {
    clock->block_waits_of(SETTLE);
    set_release("just some bytes", "0.2.0");
    clock->block_after(1);  // the timed first pass only
    start_paired();
    ASSERT_TRUE(shown(view("error", "0.2.0", "install failed: the update is not an installer")));
    EXPECT_TRUE(
        sink->contains("ERROR bramblefield_print_agent_lib::updater] update install "
                       "failed: the update is not an installer"));
    EXPECT_TRUE(platform->calls().empty());
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->update_hold);
    EXPECT_TRUE(rs->worker.has_value());
}

TEST_F(UpdateInstall, AnInstallerThatCannotBeStartedIsAnInstallErrorNotAnExit) {
    clock->block_waits_of(SETTLE);
    clock->block_after(1);
    const std::string reason = "the installer could not be started (ShellExecuteW error 2)";
    platform->fail_starts(reason);
    start_paired();
    ASSERT_TRUE(shown(view("error", "0.2.0", "install failed: " + reason)));
    EXPECT_EQ(platform->calls(),
              (std::vector<std::string>{"exit_cleanup", "start_installer", "undo_exit_cleanup"}));
    EXPECT_TRUE(sink->contains("update install failed: " + reason));
    // The written installer is removed again.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "installers", ec));
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->update_hold);
    EXPECT_TRUE(rs->worker.has_value());
}

TEST_F(UpdateInstall, AnAgentNeverPairedInstallsWithoutWaiting) {
    clock->block_after(1);
    write_config({{"api_base", service.base_url()}});
    start();
    ASSERT_TRUE(platform->wait_for_call("restart"));
    EXPECT_TRUE(sink->contains("worker stopped; installing v0.2.0"));
    // Only the loop's first wait and the download limit: no settle wait.
    const auto r = clock->requested();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0], FIRST);
    EXPECT_EQ(r[1], DOWNLOAD_LIMIT);
    EXPECT_EQ(std::count(r.begin(), r.end(), SETTLE), 0);
}

// The hold itself, without a pass.
class WorkerHold : public UpdateAppFixture {};

TEST_F(WorkerHold, TakesStoppingWorkersInOrderAndTheCurrentOneLastUnderOneLock) {
    clock->block_after(0);
    start_paired();
    ASSERT_TRUE(
        eventually([&] { return !service.requests_to("/companion/agent/jobs.json").empty(); }));
    app::start_worker(app);  // the first loop goes to stopping_workers
    app::start_worker(app);  // and the second
    std::vector<TaskHandle<void>> expected;
    {
        auto rs = app->state().runtime.lock();
        ASSERT_EQ(rs->stopping_workers.size(), 2u);
        expected = rs->stopping_workers;
        expected.push_back(rs->worker->task);
    }
    auto tasks = app::hold_workers(*app);
    ASSERT_EQ(tasks.size(), 3u);
    for (std::size_t i = 0; i < tasks.size(); ++i)
        EXPECT_TRUE(tasks[i].same_task(expected[i])) << i;
    {
        auto rs = app->state().runtime.lock();
        EXPECT_TRUE(rs->update_hold);
        EXPECT_FALSE(rs->worker.has_value());
        EXPECT_TRUE(rs->stopping_workers.empty());
    }
    // Every loop was told to stop and ends; a start meanwhile starts nothing.
    app::start_worker(app);
    for (const auto& t : tasks)
        EXPECT_TRUE(t.wait_until(std::chrono::steady_clock::now() + 20s));
    {
        auto rs = app->state().runtime.lock();
        EXPECT_FALSE(rs->worker.has_value());
    }
    app::clear_update_hold(*app);
    app::start_worker(app);
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->update_hold);
    EXPECT_TRUE(rs->worker.has_value());
}

}  // namespace
}  // namespace bfp::test
