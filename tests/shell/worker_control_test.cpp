/*
 * Tests worker control: the range of clamp_poll_wait, how apply_worker_event folds log, printer
 * and connection events into RuntimeState, and how state_update_task, stop_worker, start_worker
 * and reset_runtime_state handle the worker handle. Workers here come from fake_worker, tasks that
 * end when their watch turns true or its sender closes and then set a shared flag. Fixture tests
 * store such a worker under the runtime lock and clear the events. They then check that the handle
 * moved to stopping_workers, that the loop ended, and how many agent-state events were sent.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device_token.h"
#include "shell_fixture.h"
#include "state/ui_state.h"
#include "util/task.h"
#include "util/unbounded_queue.h"
#include "util/watch.h"
#include "worker/worker_control.h"

namespace bfp::app {
namespace {

// Only the id and status vary; at_ms is fixed at 42.
LogEntry entry(std::string id, std::string status = "printing") {
    return LogEntry{std::move(id), "label", std::nullopt, std::move(status), std::nullopt, 42};
}

// Returns the ids in log order, newest first.
std::vector<std::string> ids(const RuntimeState& rs) {
    std::vector<std::string> out;
    for (const auto& e : rs.log)
        out.push_back(e.id);
    return out;
}

TEST(PollWait, LimitedToFiveToTwentyFive) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 5}, {4, 5}, {5, 5}, {6, 6}, {20, 20}, {25, 25}, {26, 25}, {1000, 25}, {UINT64_MAX, 25}};
    for (auto [in, out] : cases)
        EXPECT_EQ(clamp_poll_wait(in), out) << in;
}

TEST(WorkerEvents, LogEntryWithKnownIdIsReplacedWhereItStands) {
    RuntimeState rs;
    for (const char* id : {"a", "b", "c"})
        apply_worker_event(rs, entry(id));
    EXPECT_EQ(ids(rs), (std::vector<std::string>{"c", "b", "a"}));
    apply_worker_event(rs, entry("b", "printed"));
    EXPECT_EQ(ids(rs), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(rs.log[1].status, "printed");
    apply_worker_event(rs, entry("d"));
    EXPECT_EQ(ids(rs), (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(WorkerEvents, LogKeepsTheNewestHundred) {
    RuntimeState rs;
    // The 101st insert pushes out job-0, the oldest, leaving job-100 at the front and job-1 at the
    // back.
    for (int i = 0; i < 101; ++i)
        apply_worker_event(rs, entry("job-" + std::to_string(i)));
    ASSERT_EQ(rs.log.size(), 100u);
    EXPECT_EQ(rs.log.front().id, "job-100");
    EXPECT_EQ(rs.log.back().id, "job-1");
    // An update of an entry still in the log does not push anything out.
    apply_worker_event(rs, entry("job-1", "printed"));
    EXPECT_EQ(rs.log.size(), 100u);
    EXPECT_EQ(rs.log.back().status, "printed");
}

TEST(WorkerEvents, IdsCompareByteForByte) {
    RuntimeState rs;
    apply_worker_event(rs, entry("job"));
    // Three different byte strings: no case folding or trimming merges them.
    apply_worker_event(rs, entry("Job"));
    apply_worker_event(rs, entry("job "));
    EXPECT_EQ(rs.log.size(), 3u);
}

TEST(WorkerEvents, PrintersReplaceListAndDefaultEvenWhenAbsent) {
    RuntimeState rs;
    // A PrintersEvent replaces both the list and the server default, so the later nullopt default
    // clears "A".
    apply_worker_event(rs, PrintersEvent{{{"A", std::nullopt, true}}, std::string("A")});
    EXPECT_EQ(rs.server_default, "A");
    apply_worker_event(rs, PrintersEvent{{{"B", std::string("drv"), false}}, std::nullopt});
    ASSERT_EQ(rs.printers.size(), 1u);
    EXPECT_EQ(rs.printers[0].name, "B");
    EXPECT_FALSE(rs.server_default.has_value());
    apply_worker_event(rs, ConnState::unauthorized());
    EXPECT_EQ(rs.conn, ConnState::unauthorized());
}

// A stand-in for a running job loop: ends when its stop signal fires.
WorkerHandle fake_worker(std::shared_ptr<std::atomic<bool>> ended) {
    // The watch starts false; the loop waits until the value turns true or the sender is gone, so
    // both a stop signal and dropping the handle end it.
    auto [tx, rx] = make_watch(false);
    auto task = spawn_task([rx = std::move(rx), ended]() mutable {
        while (!rx.current() && !rx.sender_closed())
            rx.wait_changed();
        ended->store(true);
    });
    return WorkerHandle{std::move(tx), std::move(task)};
}

class WorkerControlTest : public test::ShellFixture {
  protected:
    // Stores a stand-in worker as the running one and forgets the events so
    // far; the flag turns true once its loop has ended.
    std::shared_ptr<std::atomic<bool>> store_fake_worker(bool update_hold = false) {
        // The flag is shared with the task, which sets it when its loop returns.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        {
            auto rs = app->state().runtime.lock();
            rs->worker = fake_worker(ended);
            if (update_hold)
                rs->update_hold = true;
        }
        // Clearing here leaves only events caused by the test's own calls.
        shell->clear_events();
        return ended;
    }
};

// All events are queued and the sender dropped before state_update_task runs, so it applies them
// on this thread and returns once the closed queue is empty.
TEST_F(WorkerControlTest, StateUpdateTaskAppliesInOrderAndEmitsAfterEach) {
    start();
    shell->clear_events();
    auto [tx, rx] = make_unbounded_queue<WorkerEvent>();
    tx.send(ConnState::connecting());
    tx.send(ConnState::online());
    tx.send(entry("j1"));
    tx.send(entry("j1", "printed"));
    // Resending an unchanged state gives a fifth payload equal to the fourth, so an emit follows
    // each event, not each change.
    tx.send(ConnState::online());  // unchanged, still emitted
    { auto drop = std::move(tx); }
    // Generation 0 is the app's generation as started, so every event here is applied.
    state_update_task(app, std::move(rx), 0);

    auto payloads = shell->payloads("agent-state");
    ASSERT_EQ(payloads.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(payloads[0])["conn"]["state"], "connecting");
    EXPECT_EQ(nlohmann::json::parse(payloads[1])["conn"]["state"], "online");
    EXPECT_EQ(nlohmann::json::parse(payloads[2])["log"][0]["status"], "printing");
    auto last = nlohmann::json::parse(payloads[3]);
    ASSERT_EQ(last["log"].size(), 1u);
    EXPECT_EQ(last["log"][0]["status"], "printed");
    EXPECT_EQ(payloads[3], payloads[4]);
}

TEST_F(WorkerControlTest, EventsOfAWorkerFromBeforeAnUnpairingChangeNothing) {
    start();
    {
        auto rs = app->state().runtime.lock();
        // The reset moves the generation on, so events tagged with 0 come from a worker older than
        // the reset.
        reset_runtime_state(*rs);
    }
    shell->clear_events();
    auto [tx, rx] = make_unbounded_queue<WorkerEvent>();
    tx.send(ConnState::online());
    tx.send(PrintersEvent{{{"A", std::nullopt, true}}, std::string("A")});
    tx.send(entry("j1", "printed"));
    { auto drop = std::move(tx); }
    state_update_task(app, std::move(rx), /*generation before the unpairing*/ 0);

    // No event was applied and none was emitted; the state stays as the reset left it.
    EXPECT_EQ(state_events(), 0u);
    auto j = state();
    EXPECT_TRUE(j["conn"].is_null());
    EXPECT_TRUE(j["printers"].empty());
    EXPECT_TRUE(j["log"].empty());
}

TEST_F(WorkerControlTest, StopWorkerMovesTheHandleAndStopsTheLoop) {
    start();
    auto ended = store_fake_worker();
    // stop_worker moves the stored handle into stopping_workers and signals it to stop.
    stop_worker(app->state());
    {
        auto rs = app->state().runtime.lock();
        EXPECT_FALSE(rs->worker.has_value());
        ASSERT_EQ(rs->stopping_workers.size(), 1u);
    }
    EXPECT_TRUE(test::eventually([&] { return ended->load(); }));
    // With nothing stored, a second stop leaves the list at one entry and emits nothing.
    stop_worker(app->state());  // nothing running: no change
    {
        auto rs = app->state().runtime.lock();
        EXPECT_EQ(rs->stopping_workers.size(), 1u);
    }
    EXPECT_EQ(state_events(), 0u);
}

// A pairing that finished while unpairing ran may have stored a worker after
// unpairing's stop; the reset must not let that loop go unwaited, or an update
// could end the process in the middle of its print.
TEST(RuntimeReset, AWorkerStillStoredIsStoppedAndKeptForTheUpdate) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    RuntimeState rs;
    rs.worker = fake_worker(ended);
    rs.stopping_workers.push_back(spawn_task([] {}));
    rs.update_hold = true;
    rs.conn = ConnState::online();

    // The stored worker is stopped and its task appended behind the one already waiting, giving
    // two; update_hold survives and conn is cleared.
    reset_runtime_state(rs);

    EXPECT_FALSE(rs.worker.has_value());
    EXPECT_EQ(rs.stopping_workers.size(), 2u);
    EXPECT_TRUE(rs.update_hold);
    EXPECT_FALSE(rs.conn.has_value());
    EXPECT_TRUE(test::eventually([&] { return ended->load(); }));
}

TEST_F(WorkerControlTest, StartOnAnUnpairedAgentStopsTheOldWorkerAndStartsNothing) {
    start();
    auto ended = store_fake_worker();
    // The config has no device id or api base, so start_worker stops the stored worker, starts
    // none and emits no state.
    start_worker(app);
    EXPECT_TRUE(test::eventually([&] { return ended->load(); }));
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->worker.has_value());
    EXPECT_EQ(rs->stopping_workers.size(), 1u);
    EXPECT_FALSE(rs->conn.has_value());
    EXPECT_EQ(shell->payloads("agent-state").size(), 0u);
}

TEST_F(WorkerControlTest, StartDuringTheUpdateHoldStartsNothingAndSaysNothing) {
    start();
    {
        auto cfg = app->state().config.lock();
        // The config is fully paired, so only update_hold keeps start_worker from starting a new
        // worker.
        cfg->api_base = "http://127.0.0.1:1";
        cfg->device_id = "dev-1";
        cfg->token = "bfd_plain";
    }
    auto ended = store_fake_worker(/*update_hold=*/true);
    start_worker(app);
    EXPECT_TRUE(test::eventually([&] { return ended->load(); }));
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->worker.has_value());
    EXPECT_EQ(rs->stopping_workers.size(), 1u);
    EXPECT_EQ(shell->payloads("agent-state").size(), 0u);
}

TEST_F(WorkerControlTest, PairedWithoutATokenShowsOffline) {
    // The config file has no token, so start reports offline with the re-pair message, emits once
    // and stores no worker.
    write_config({{"api_base", "https://api.example.test"},
                  {"device_id", "dev-1"},
                  {"shop", "s.myshopify.com"}});
    start();
    auto j = state();
    EXPECT_EQ(j["conn"], (nlohmann::json{{"state", "offline"},
                                         {"error", "device token missing — re-pair the agent"}}));
    EXPECT_EQ(state_events(), 1u);
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->worker.has_value());
}

TEST_F(WorkerControlTest, PdfiumFolderIsTheResourceFolderJoinedWithResources) {
    start();
    // The fixture set resource_dir to dir/exe, and the folder is that joined with resources.
    EXPECT_EQ(resolve_pdfium_folder(*app), dir.path() / "exe" / "resources");
}

TEST(PdfiumFolder, NoneWhenTheShellCannotResolveIt) {
    // Default options give the shell no resource folder, so there is nothing to join and the
    // result is nullopt.
    auto sh = std::make_shared<shell::HeadlessShell>(shell::HeadlessOptions{});
    AppServices services;
    services.shell = sh;
    App a(std::move(services));
    EXPECT_FALSE(resolve_pdfium_folder(a).has_value());
}

}  // namespace
}  // namespace bfp::app
