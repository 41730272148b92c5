/*
 * Drives run_jobs end to end against a fake HTTP service, a recording printer and a manual clock
 * whose sleeps are recorded and can be made to block. Each LoopRun starts the loop on its own task
 * with a stop watch and an event log. Runs started by one fixture share one HandledJobs, so a
 * second run sees the first run's claims. Tests check what reaches the printer, acknowledgement
 * bodies byte for byte, the order of connection states and log entries, back-off sleeps, and where
 * the bearer token is sent.
 */
#include "jobs/job_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "support/event_log.h"
#include "support/fake_service.h"
#include "support/manual_clock.h"
#include "support/recording_printer.h"
#include "util/task.h"

namespace bfp {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::FakeService;
using test::ScriptedReply;

constexpr const char* TOKEN = "bfd_secret-token";
constexpr const char* POLL = "/companion/agent/jobs.json";
constexpr const char* REPORT = "/companion/agent/printers.json";

// Builds a job object as a poll reply lists it; tests add order_name or copies to it before
// queueing.
json::Value job(std::string id, std::string url, std::string format = "pdf") {
    return {{"id", std::move(id)},
            {"type", "label"},
            {"format", std::move(format)},
            {"url", std::move(url)}};
}

// One job-loop run against the fake service, with a manual clock and a
// recording printer.
struct LoopRun {
    // Wires one run. Events go through an unbounded queue into the EventLog, and the stop is a
    // watch that starts at false. The env gives the loop the manual clock, the shared memory and a
    // hostname of label-desk, which the printer report then carries. wait is the poll wait sent to
    // the server.
    LoopRun(FakeService& service, test::ManualClock& clock,
            std::shared_ptr<test::RecordingPrinter> printer, std::shared_ptr<HandledJobs> handled,
            std::uint64_t wait = 5) {
        auto [tx, rx] = make_unbounded_queue<WorkerEvent>();
        auto [stop_tx, stop_rx] = make_watch(false);
        // Kept optional so a test can destroy the sender to end the loop without sending a stop.
        stop.emplace(std::move(stop_tx));
        log = std::make_unique<EventLog>(std::move(rx));
        auto client = ApiClient::create(service.base_url(), TOKEN);
        EXPECT_TRUE(client.ok());
        JobLoopEnv env{&clock, std::move(handled), [] { return std::string("label-desk"); }};
        task = spawn_task([client = std::move(client).value(), printer = std::move(printer),
                           tx = std::move(tx), wait, stop_rx = std::move(stop_rx), env]() mutable {
            run_jobs(std::move(client), std::move(printer), std::move(tx), wait, std::move(stop_rx),
                     env);
        });
    }

    // Returns true if the task ended before the deadline, which is measured on the real steady
    // clock, not the manual one.
    bool ended_within(std::chrono::milliseconds d) const {
        return task.wait_until(std::chrono::steady_clock::now() + d);
    }

    void stop_and_wait() {
        stop->send(true);
        EXPECT_TRUE(ended_within(10s));
        // Waiting for the log to close lets the test read a complete list of events.
        EXPECT_TRUE(log->wait_closed());
    }

    std::optional<WatchSender> stop;
    std::unique_ptr<EventLog> log;
    TaskHandle<void> task;
};

class JobLoopTest : public ::testing::Test {
  protected:
    JobLoopTest() {
        service.expect_token(TOKEN);
        // Polls with no jobs return within 200 ms instead of the requested wait, so loops cycle
        // quickly.
        service.set_poll_wait_cap(200ms);
        // Label is the system default with no driver and Office has a driver; both appear as they
        // are in the printer report.
        printer->set_printers({{"Label", std::nullopt, true}, {"Office", "PS Driver", false}});
    }

    LoopRun start(std::uint64_t wait = 5) {
        return LoopRun(service, clock, printer, handled, wait);
    }

    FakeService service;
    test::ManualClock clock;
    std::shared_ptr<test::RecordingPrinter> printer = std::make_shared<test::RecordingPrinter>();
    std::shared_ptr<HandledJobs> handled = std::make_shared<HandledJobs>();
};

// Tells whether any log entry has this job id and status; used as the condition when waiting on
// the log.
bool has_status(const std::vector<WorkerEvent>& events, const std::string& id,
                const std::string& status) {
    for (const auto& e : events) {
        if (auto* l = std::get_if<LogEntry>(&e); l && l->id == id && l->status == status)
            return true;
    }
    return false;
}

TEST_F(JobLoopTest, PrintsAJobOnceAndAcknowledgesIt) {
    service.serve("/docs/1001.pdf", "%PDF-1.4 label");
    auto j = job("j1", "/docs/1001.pdf");
    j["order_name"] = "#1001";
    j["copies"] = 2;
    service.queue_job(j);
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "j1", "printed"); }));
    run.stop_and_wait();

    auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].kind, "pdf");
    EXPECT_EQ(prints[0].document, "%PDF-1.4 label");
    // The document name comes from order_name with a prefix and copies come from the job; no
    // printer is named because no server default is set.
    EXPECT_EQ(prints[0].options.document_name, "Bramblefield #1001");
    EXPECT_EQ(prints[0].options.copies, 2u);
    EXPECT_EQ(prints[0].options.printer, std::nullopt);

    auto acks = service.acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].segment, "j1");
    // The acknowledgement body has sorted keys and explicit nulls for a success.
    EXPECT_EQ(acks[0].body, R"({"error":null,"error_code":null,"status":"printed"})");

    // Connecting, then the printer report, then online, then the job's two entries.
    auto events = run.log->events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(std::get<ConnState>(events[0]), ConnState::connecting());
    EXPECT_TRUE(std::holds_alternative<PrintersEvent>(events[1]));
    EXPECT_EQ(std::get<ConnState>(events[2]), ConnState::online());
    auto printing = std::get<LogEntry>(events[3]);
    auto printed = std::get<LogEntry>(events[4]);
    EXPECT_EQ(printing.status, "printing");
    EXPECT_EQ(printing.label, "#1001");
    EXPECT_EQ(printed.status, "printed");
    EXPECT_EQ(printed.error, std::nullopt);
}

// The report body is compared byte for byte. The server default 'Office' becomes the job's
// printer, and a zpl job reaches the printer as raw data.
TEST_F(JobLoopTest, ReportsPrintersByteExactAndUsesTheServerDefault) {
    service.set_default_printer("Office");
    service.serve("/d.zpl", "^XA^FDhi^FS^XZ", "application/octet-stream");
    service.queue_job(job("z1", "/d.zpl", "zpl"));
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "z1", "printed"); }));
    run.stop_and_wait();

    auto reports = service.requests_to(REPORT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(
        reports[0].body,
        R"({"hostname":"label-desk","platform":"windows","printers":[{"driver":null,"is_default":true,)"
        R"("name":"Label"},{"driver":"PS Driver","is_default":false,"name":"Office"}],"version":"0.1.1"})");
    EXPECT_EQ(reports[0].header("authorization"), std::string("Bearer ") + TOKEN);
    auto printers = run.log->of<PrintersEvent>();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].server_default, "Office");

    auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].kind, "raw");
    EXPECT_EQ(prints[0].options.printer, "Office");
    EXPECT_EQ(run.log->of<LogEntry>()[0].printer, "Office");
}

TEST_F(JobLoopTest, AJobSentTwiceIsPrintedOnceAndAcknowledgedTwice) {
    service.serve("/d.pdf", "%PDF");
    // An upper-case format is not a supported one, so this job fails with unsupported_format after
    // its download.
    auto failing = job("bad", "/d.pdf", "PDF");
    service.queue_job(job("dup", "/d.pdf"));
    service.queue_job(job("dup", "/d.pdf"));
    service.queue_job(failing);
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "bad", "error"); }));
    // Sent again in a later reply: acknowledged again with the same outcome, not downloaded.
    service.queue_job(job("dup", "/d.pdf"));
    service.queue_job(failing);
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/bad/ack.json", 2));
    run.stop_and_wait();

    EXPECT_EQ(printer->prints().size(), 1u);
    EXPECT_EQ(service.requests_to("/d.pdf").size(), 2u);  // "dup" once, "bad" once
    auto acks = service.acks();
    // Acks in order are dup, dup and bad from the first reply, then dup and bad again. Repeats
    // reuse the remembered outcome, and only the first sight of each id logs entries, giving four
    // entries.
    ASSERT_EQ(acks.size(), 5u);
    const std::string error_body =
        R"({"error":"unsupported job format: PDF","error_code":"unsupported_format","status":"error"})";
    EXPECT_EQ(acks[2].body, error_body);
    EXPECT_EQ(acks[4].body, error_body);
    EXPECT_EQ(acks[3].body, acks[0].body);
    EXPECT_EQ(run.log->of<LogEntry>().size(), 4u);  // two entries each for "dup" and "bad"
}

// A 401 on the poll reports unauthorized exactly once, as the last state, and never passes through
// offline.
TEST_F(JobLoopTest, UnauthorizedPollEndsTheLoop) {
    service.set_reply("GET", POLL, ScriptedReply::json(401, R"({"error":"revoked"})"));
    LoopRun run = start();
    ASSERT_TRUE(run.ended_within(5s));
    ASSERT_TRUE(run.log->wait_closed());
    auto conns = run.log->of<ConnState>();
    EXPECT_EQ(conns.back(), ConnState::unauthorized());
    EXPECT_EQ(std::count(conns.begin(), conns.end(), ConnState::unauthorized()), 1);
    for (const auto& c : conns)
        EXPECT_NE(c.kind, ConnState::Kind::Offline);
}

// A 401 on the printer report ends the run before any poll, with only connecting and unauthorized
// logged.
TEST_F(JobLoopTest, UnauthorizedReportEndsTheLoopBeforeThePoll) {
    service.set_reply("POST", REPORT, ScriptedReply::json(401, "{}"));
    LoopRun run = start();
    ASSERT_TRUE(run.ended_within(5s));
    ASSERT_TRUE(run.log->wait_closed());
    EXPECT_TRUE(service.requests_to(POLL).empty());
    auto events = run.log->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ConnState>(events[1]), ConnState::unauthorized());
}

// Eight failed polls sleep 1, 2, 4, 8, 16 and 32 s, then the doubling to 64 s is capped at 60 s.
// The ninth poll's back-off blocks on the clock until the stop. Only connecting and one offline
// state are logged, so repeated failures do not repeat offline.
TEST_F(JobLoopTest, FailedPollsBackOffOneTwoFourUpToSixtyAndGoOfflineOnce) {
    service.set_reply("GET", POLL, ScriptedReply::json(500, R"({"error":"maintenance"})"));
    clock.block_after(8);
    LoopRun run = start();
    ASSERT_TRUE(clock.wait_blocked());
    run.stop_and_wait();

    std::vector<std::chrono::milliseconds> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
    EXPECT_EQ(clock.sleeps(), expected);
    auto conns = run.log->of<ConnState>();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[1], ConnState::offline("maintenance"));
    EXPECT_EQ(service.requests_to(POLL).size(), 9u);
}

// Two 500s sleep 1 s and 2 s. The empty 200 sleeps not at all, puts the loop online and resets the
// back-off, so the following 502 sleeps 1 s again and goes offline with its own status.
TEST_F(JobLoopTest, SuccessResetsTheBackOffAndTheNextFailureGoesOfflineAgain) {
    service.push_reply("GET", POLL, ScriptedReply::json(500, "{}"));
    service.push_reply("GET", POLL, ScriptedReply::json(500, "{}"));
    service.push_reply("GET", POLL, ScriptedReply::json(200, R"({"jobs":[]})"));
    service.set_reply("GET", POLL,
                      ScriptedReply::raw(502, "<html>bad gateway</html>", "text/html"));
    clock.block_after(3);
    LoopRun run = start();
    ASSERT_TRUE(clock.wait_blocked());
    run.stop_and_wait();

    std::vector<std::chrono::milliseconds> expected = {1s, 2s, 1s};
    EXPECT_EQ(clock.sleeps(), expected);
    auto conns = run.log->of<ConnState>();
    std::vector<ConnState> want = {ConnState::connecting(), ConnState::offline("HTTP 500"),
                                   ConnState::online(), ConnState::offline("HTTP 502")};
    EXPECT_EQ(conns, want);
}

// Six 200 replies that break the reply format: a duplicate key, unclosed JSON, a numeric id,
// fractional copies, null jobs and trailing text. Each one fails its poll with a decoding error,
// and none is acknowledged or printed.
TEST_F(JobLoopTest, MalformedRepliesFailThePollAndNothingIsAcknowledged) {
    for (const char* body :
         {R"({"jobs":[{"id":"a","id":"b","type":"x","format":"pdf","url":"/d"}]})",
          R"({"jobs":[{"id":"a","type":"x","format":"pdf","url":"/d"})",
          R"({"jobs":[{"id":7,"type":"x","format":"pdf","url":"/d"}]})",
          R"({"jobs":[{"id":"a","type":"x","format":"pdf","url":"/d","copies":2.5}]})",
          R"({"jobs":null})", R"({"jobs":[]} trailing)"}) {
        service.push_reply("GET", POLL, ScriptedReply::raw(200, body, "application/json"));
    }
    clock.block_after(5);  // the sixth malformed reply's back-off waits for the stop
    LoopRun run = start();
    ASSERT_TRUE(clock.wait_blocked());
    run.stop_and_wait();

    EXPECT_EQ(service.requests_to(POLL).size(), 6u);
    EXPECT_TRUE(service.acks().empty());
    EXPECT_TRUE(printer->prints().empty());
    auto conns = run.log->of<ConnState>();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[1], ConnState::offline("network error: error decoding response body"));
}

// The server may hold the poll up to 30 s and the loop asks for 25 s, so only the stop can end the
// loop within 15 s, and no second poll is made.
TEST_F(JobLoopTest, StopDuringALongPollEndsTheLoopBeforeThePollEnds) {
    service.set_poll_wait_cap(30s);
    LoopRun run = start(25);
    ASSERT_TRUE(service.wait_for_requests(POLL, 1));
    EXPECT_NE(service.requests_to(POLL)[0].target.find("?wait=25"), std::string::npos);
    run.stop->send(true);
    // Well inside the 25 s the server holds the poll: only the stop can end it.
    EXPECT_TRUE(run.ended_within(15s));
    EXPECT_EQ(service.requests_to(POLL).size(), 1u);
    run.log->wait_closed();
}

TEST_F(JobLoopTest, DroppingTheStopSenderEndsTheLoop) {
    service.set_poll_wait_cap(30s);
    LoopRun run = start();
    ASSERT_TRUE(service.wait_for_requests(POLL, 1));
    // Destroying the only sender of the stop watch ends the loop as a stop would.
    run.stop.reset();
    EXPECT_TRUE(run.ended_within(2s));
    run.log->wait_closed();
}

TEST_F(JobLoopTest, AStopWhileAJobPrintsLetsTheRestOfTheReplyFinish) {
    service.serve("/d.pdf", "%PDF");
    for (const char* id : {"a", "b", "c"})
        service.queue_job(job(id, "/d.pdf"));
    // Holding prints keeps job a printing while the stop is sent. The loop still prints and
    // acknowledges b and c from the same reply, then stops before polling again.
    printer->hold_prints();
    LoopRun run = start();
    ASSERT_TRUE(printer->wait_for_prints(1));
    run.stop->send(true);
    printer->release_prints();
    ASSERT_TRUE(run.ended_within(10s));
    run.log->wait_closed();
    EXPECT_EQ(printer->prints().size(), 3u);
    EXPECT_EQ(service.acks().size(), 3u);
    EXPECT_EQ(service.requests_to(POLL).size(), 1u);
}

// Both runs use the fixture's shared memory. The old run's claim is still in flight when the new
// run meets the job, so the new run waits for the old run's outcome and acknowledges that outcome.
TEST_F(JobLoopTest, AJobStillPrintingInAnOldRunIsNotPrintedByTheNewOne) {
    service.serve("/d.pdf", "%PDF");
    service.queue_job(job("slow", "/d.pdf"));
    printer->hold_prints();
    LoopRun old_run = start();
    ASSERT_TRUE(printer->wait_for_prints(1));
    old_run.stop->send(true);

    // The server has no acknowledgement yet and sends the job to the new run too.
    service.queue_job(job("slow", "/d.pdf"));
    LoopRun new_run = start();
    ASSERT_TRUE(service.wait_for_requests(POLL, 2));
    std::this_thread::sleep_for(100ms);  // lets the new run meet the job while it still prints
    printer->release_prints();
    ASSERT_TRUE(old_run.ended_within(10s));
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/slow/ack.json", 2));
    new_run.stop_and_wait();
    old_run.log->wait_closed();

    // The old run acknowledges what it printed; the new one, having waited
    // for that outcome, acknowledges it again instead of printing.
    EXPECT_EQ(printer->prints().size(), 1u);
    auto acks = service.acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].body, R"({"error":null,"error_code":null,"status":"printed"})");
    EXPECT_EQ(acks[1].body, acks[0].body);
    EXPECT_TRUE(has_status(old_run.log->events(), "slow", "printed"));
    EXPECT_FALSE(has_status(new_run.log->events(), "slow", "printing"));
}

// Relative and same-origin absolute document URLs get the bearer token. A document on another
// origin is fetched without any authorization header, and all three jobs still print.
TEST_F(JobLoopTest, TheTokenGoesOnlyToTheOwnServer) {
    service.serve("/own.pdf", "own");
    std::string elsewhere = service.serve_elsewhere("/other.pdf", "other");
    service.queue_job(job("own", "/own.pdf"));
    service.queue_job(job("abs-own", service.base_url() + "/own.pdf"));
    service.queue_job(job("other", elsewhere));
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "other", "printed"); }));
    run.stop_and_wait();

    std::string bearer = std::string("Bearer ") + TOKEN;
    for (const auto& r : service.requests()) {
        if (r.other_origin) {
            EXPECT_EQ(r.header_count("authorization"), 0u) << r.target;
        } else {
            EXPECT_EQ(r.header("authorization"), bearer) << r.target;
        }
    }
    EXPECT_EQ(printer->prints().size(), 3u);
}

// A 404 download and a printer that throws each become an error acknowledgement with their own
// error_code, and the log's last entry carries the print error text.
TEST_F(JobLoopTest, FailuresBecomeTheJobsOutcome) {
    service.set_reply("GET", "/missing.pdf",
                      ScriptedReply::raw(404, "<html>not found</html>", "text/html"));
    service.serve("/d.pdf", "%PDF");
    service.queue_job(job("missing", "/missing.pdf"));
    service.queue_job(job("crash", "/d.pdf"));
    printer->throw_on_print(true);
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "crash", "error"); }));
    run.stop_and_wait();

    auto acks = service.acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(
        acks[0].body,
        R"({"error":"download failed: HTTP 404","error_code":"download_failed","status":"error"})");
    EXPECT_EQ(
        acks[1].body,
        R"({"error":"print task panicked: printer driver crashed","error_code":"print_failed","status":"error"})");
    auto entries = run.log->of<LogEntry>();
    EXPECT_EQ(entries.back().error, "print task panicked: printer driver crashed");
}

// A document too large for the agent, or cut short on the way, is a failed
// download: never printed, never reported printed.
TEST_F(JobLoopTest, OversizedAndCutShortDocumentsFailTheirJobs) {
    // Announced one byte over the document limit; the body never comes.
    service.set_reply("GET", "/huge.pdf",
                      ScriptedReply::stall_body(200, "", build::DOCUMENT_LIMIT + 1));
    // This body is sent chunked and cut short, so the download fails instead of printing a partial
    // label.
    service.set_reply("GET", "/cut.zpl",
                      ScriptedReply::chunked(200, "^XA^FO50,50^FDtruncated-chunked^FS^X", false));
    service.serve("/whole.zpl", "^XA^FDwhole^FS^XZ", "application/octet-stream");
    service.queue_job(job("huge", "/huge.pdf"));
    service.queue_job(job("cut", "/cut.zpl", "zpl"));
    service.queue_job(job("whole", "/whole.zpl", "zpl"));
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "whole", "printed"); }));
    // Releases the stalled huge.pdf reply, whose body never came.
    service.release_stalls();
    run.stop_and_wait();

    auto acks = service.acks();
    ASSERT_EQ(acks.size(), 3u);
    // Acknowledgements follow reply order, and each error text names the failure and the full
    // document URL.
    EXPECT_EQ(acks[0].job_id, "huge");
    const std::string huge_error =
        "download failed: network error: response body larger than "
        "the limit of 256 MB for url (" +
        service.base_url() + "/huge.pdf)";
    EXPECT_EQ(acks[0].body, "{\"error\":\"" + huge_error +
                                "\",\"error_code\":\"download_failed\",\"status\":\"error\"}");
    EXPECT_EQ(acks[1].job_id, "cut");
    const std::string cut_error =
        "download failed: network error: request or response body error for url (" +
        service.base_url() + "/cut.zpl)";
    EXPECT_EQ(acks[1].body, "{\"error\":\"" + cut_error +
                                "\",\"error_code\":\"download_failed\",\"status\":\"error\"}");
    auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].document, "^XA^FDwhole^FS^XZ");
}

// The first acknowledgement gets a 500, yet the log still shows printed. When the job comes again,
// it is acknowledged a second time from memory and not printed again.
TEST_F(JobLoopTest, AFailedAcknowledgementStillShowsPrintedAndIsRemembered) {
    service.serve("/d.pdf", "%PDF");
    service.push_reply("POST", "/companion/agent/jobs/j/ack.json", ScriptedReply::json(500, "{}"));
    service.queue_job(job("j", "/d.pdf"));
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([](auto& ev) { return has_status(ev, "j", "printed"); }));
    service.queue_job(job("j", "/d.pdf"));
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/j/ack.json", 2));
    run.stop_and_wait();
    EXPECT_EQ(printer->prints().size(), 1u);
}

// Listing fails at first, so no report is sent. The loop keeps polling, and once 30 s of back-off
// have passed it lists again and sends the only report, making two listing calls in all.
TEST_F(JobLoopTest, FailedEnumerationRetriesTheReportThirtySecondsLater) {
    printer->fail_listing(PrintError::print_failed("EnumPrinters failed: spooler down"));
    service.set_reply("GET", POLL, ScriptedReply::json(500, "{}"));
    // The first poll waits for the listing to be mended, so the loop cannot
    // reach its retry before that.
    ScriptedReply held = ScriptedReply::json(500, "{}");
    held.mode = ScriptedReply::Mode::Stall;
    service.push_reply("GET", POLL, held);
    clock.block_after(6);  // 1+2+4+8+16 = 31 s of back-off passes the 30 s retry
    LoopRun run = start();
    ASSERT_TRUE(service.wait_for_requests(POLL, 1));
    printer->fail_listing(std::nullopt);
    service.release_stalls();
    ASSERT_TRUE(clock.wait_blocked());
    run.stop_and_wait();
    EXPECT_EQ(service.requests_to(REPORT).size(), 1u);
    EXPECT_EQ(run.log->of<PrintersEvent>().size(), 1u);
    EXPECT_EQ(printer->list_calls(), 2);
}

// Type 'test' names the page Test page, compared case-sensitively; otherwise order_name is used,
// then order_id, then the job id. An empty order_name or order_id is still taken as the name, not
// skipped.
TEST(JobDocumentName, FollowsTypeThenOrderNameThenOrderIdThenId) {
    struct Case {
        std::string type;
        std::optional<std::string> order_name, order_id;
        std::string label;
    };
    for (const auto& c : std::vector<Case>{{"test", "#1", "9", "Test page"},
                                           {"Test", std::nullopt, std::nullopt, "id-1"},
                                           {"label", "", "9", ""},
                                           {"label", std::nullopt, "", ""},
                                           {"label", std::nullopt, "9", "9"},
                                           {"label", "#1", "9", "#1"}}) {
        WireJob j{"id-1",     c.type,       "pdf",        "/d",
                  c.order_id, c.order_name, std::nullopt, std::nullopt};
        EXPECT_EQ(job_document_name(j), c.label) << c.type;
    }
}

// Only the exact lower-case strings pdf, zpl, epl and raw are accepted. Anything else, including
// padded text and the empty string, fails with unsupported_format naming the given text. pdf
// prints as the pdf kind and raw as raw.
TEST(PrintTask, ChoosesByExactFormat) {
    test::RecordingPrinter printer;
    PrintOptions options;
    for (const char* f : {"pdf", "zpl", "epl", "raw"})
        EXPECT_TRUE(print_task(f, "x", printer, options).ok()) << f;
    for (const char* f : {"PDF", "pdf ", "ps", ""}) {
        auto r = print_task(f, "x", printer, options);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), PrintError::unsupported_format(f));
    }
    auto prints = printer.prints();
    ASSERT_EQ(prints.size(), 4u);
    EXPECT_EQ(prints[0].kind, "pdf");
    EXPECT_EQ(prints[3].kind, "raw");
}

// Missing or zero copies print once, and anything above five prints five, 4294967295 included; the
// run waits for c5, the last job queued.
TEST_F(JobLoopTest, CopiesAreLimitedToOneToFive) {
    service.serve("/d.zpl", "^XA^XZ");
    std::vector<std::pair<json::Value, std::uint32_t>> cases = {
        {nullptr, 1}, {0, 1}, {1, 1}, {5, 5}, {6, 5}, {4294967295u, 5}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto j = job("c" + std::to_string(i), "/d.zpl", "zpl");
        j["copies"] = cases[i].first;
        service.queue_job(j);
    }
    LoopRun run = start();
    ASSERT_TRUE(run.log->wait_for([&](auto& ev) { return has_status(ev, "c5", "printed"); }));
    run.stop_and_wait();
    auto prints = printer->prints();
    ASSERT_EQ(prints.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(prints[i].options.copies, cases[i].second) << i;
}

}  // namespace
}  // namespace bfp
