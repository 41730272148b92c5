/*
 * Runs one job worker: it reports the printer list, long-polls for jobs, prints each job not
 * already handled, acknowledges it, and tells the shell through WorkerEvents. JobLoop holds the
 * state of one run and returns Step::End on stop or on an Unauthorized reply. The shared
 * HandledJobs memory decides, for each job, whether to print it, re-acknowledge a remembered
 * outcome, or wait for another run. process_job downloads the document, prints it in a blocking
 * task, acknowledges the job and sends the before and after log entries.
 */
#include "jobs/job_loop.h"

#include <algorithm>

#include "log/logging.h"
#include "platform/host_name.h"
#include "util/task.h"

namespace bfp {
namespace {

using std::chrono::seconds;

// backoff is in seconds: it is doubled after each failed poll up to BACKOFF_MAX and reset on
// success. online holds the last state sent, so only changes are sent.
struct LoopState {
    Clock::Instant next_report;
    std::optional<std::string> server_default;
    std::uint64_t backoff = BACKOFF_START;
    bool online = false;
};

enum class Step { Continue, End };

class JobLoop {
  public:
    JobLoop(ApiClient client, std::shared_ptr<PrinterBackend> backend,
            QueueSender<WorkerEvent> events, std::uint64_t wait, WatchReceiver stop, JobLoopEnv env)
        : client_(std::move(client)),
          backend_(std::move(backend)),
          events_(std::move(events)),
          wait_(wait),
          stop_(std::move(stop)),
          env_(std::move(env)),
          clock_(*env_.clock) {}

    void run() {
        // Makes the first pass of the loop report printers at once.
        state_.next_report = clock_.now();
        // Sent before the stop signal is first looked at, so even a worker
        // stopped at birth tells the shell it was connecting.
        events_.send(ConnState::connecting());
        while (!stop_.current()) {
            // A report runs only when due: REPORT_INTERVAL after a success, REPORT_RETRY_DELAY
            // after a failure.
            if (clock_.now() >= state_.next_report && report_printers() == Step::End)
                return;
            if (long_poll() == Step::End)
                return;
        }
    }

  private:
    Step report_printers() {
        // Enumeration runs as a blocking task. A failure of the task itself becomes a print_failed
        // error, so both kinds of failure take the same retry path.
        auto listed = run_blocking([backend = backend_] { return backend->list_printers(); });
        Result<std::vector<PrinterInfo>, PrintError> printers =
            listed.ok() ? std::move(listed).value()
                        : make_err(PrintError::print_failed(listed.error().message));
        if (!printers) {
            state_.next_report = clock_.now() + REPORT_RETRY_DELAY;
            log::get(log::JOBS)->warn("printer enumeration failed: {}", printers.error().display());
            return Step::Continue;
        }
        std::string host = env_.host_name ? env_.host_name() : host_name();
        auto reply = client_.report_printers(*printers, host);
        if (reply) {
            // Kept for later jobs that name no printer.
            state_.server_default = reply->default_printer;
            state_.next_report = clock_.now() + REPORT_INTERVAL;
            events_.send(PrintersEvent{std::move(printers).value(), state_.server_default});
            return Step::Continue;
        }
        if (reply.error().kind == ApiError::Kind::Unauthorized) {
            events_.send(ConnState::unauthorized());
            return Step::End;
        }
        state_.next_report = clock_.now() + REPORT_RETRY_DELAY;
        log::get(log::JOBS)->warn("printer report failed: {}", reply.error().display());
        return Step::Continue;
    }

    Step long_poll() {
        // The token follows the stop watch, so a stop can interrupt the wait of the long poll.
        std::stop_token stop = stop_.changed_token();
        auto reply = client_.poll_jobs(wait_, stop);
        // Either outcome may win when the stop and the reply meet; taking the
        // stop drops the reply before any of its jobs started.
        if (stop.stop_requested())
            return Step::End;
        if (reply) {
            if (!state_.online) {
                state_.online = true;
                events_.send(ConnState::online());
            }
            state_.backoff = BACKOFF_START;
            for (WireJob& job : reply->jobs)
                handle_job(std::move(job));
            return Step::Continue;
        }
        if (reply.error().kind == ApiError::Kind::Unauthorized) {
            events_.send(ConnState::unauthorized());
            return Step::End;
        }
        // Offline is sent when leaving online, or on a failure while backoff is at its start
        // value; later failures in the same streak send nothing.
        if (state_.online || state_.backoff == BACKOFF_START) {
            state_.online = false;
            events_.send(ConnState::offline(reply.error().display()));
        }
        return back_off();
    }

    Step back_off() {
        std::stop_token stop = stop_.changed_token();
        if (!clock_.sleep_for(
                std::chrono::duration_cast<std::chrono::milliseconds>(seconds(state_.backoff)),
                stop)) {
            return Step::End;
        }
        // The sleeps run 1, 2, 4, 8, 16, 32 seconds, then 60 for every later failure, because 32
        // doubled is 64 and that is above the cap.
        state_.backoff = state_.backoff * 2 < BACKOFF_MAX ? state_.backoff * 2 : BACKOFF_MAX;
        return Step::Continue;
    }

    void handle_job(WireJob job) {
        HandledJob remembered;
        // remembered is filled only for Remembered.
        switch (env_.handled->claim(job.id, &remembered)) {
            case HandledJobs::Claim::Remembered:
                reacknowledge(job.id, remembered);
                return;
            case HandledJobs::Claim::InFlight: {
                // An older worker run is still printing it. Polling on would
                // only fetch it again, so wait for that run's outcome.
                auto settled = env_.handled->wait_settled(job.id, stop_.changed_token());
                // None means stop fired first or no outcome was left for this run; the job is then
                // neither printed nor acknowledged here.
                if (settled) {
                    reacknowledge(job.id, *settled);
                } else {
                    log::get(log::JOBS)->info(
                        "job {} is still printing in another worker run; skipped", job.id);
                }
                return;
            }
            case HandledJobs::Claim::Claimed:
                break;
        }
        HandledJob outcome =
            process_job(job, state_.server_default, client_, backend_, events_, clock_);
        // A failed print is remembered too, so when the job is fetched again it is re-acknowledged
        // rather than printed twice.
        env_.handled->remember(job.id, std::move(outcome));
    }

    void reacknowledge(const std::string& id, const HandledJob& remembered) {
        // Sends the stored outcome again without printing; a failure here is only logged.
        auto acked = ack_job(client_, id, !remembered.ok, remembered.error, remembered.error_code);
        if (!acked)
            log::get(log::JOBS)->warn("re-ack for job {} failed: {}", id, acked.error().display());
    }

    ApiClient client_;
    std::shared_ptr<PrinterBackend> backend_;
    QueueSender<WorkerEvent> events_;
    std::uint64_t wait_;
    WatchReceiver stop_;
    JobLoopEnv env_;
    Clock& clock_;
    LoopState state_;
};

// Every failure carries both a text and a code.
HandledJob failure(std::string text, std::string code) {
    return HandledJob{false, std::move(text), std::move(code)};
}

}  // namespace

void run_jobs(ApiClient client, std::shared_ptr<PrinterBackend> backend,
              QueueSender<WorkerEvent> events, std::uint64_t wait, WatchReceiver stop,
              JobLoopEnv env) {
    JobLoop(std::move(client), std::move(backend), std::move(events), wait, std::move(stop),
            std::move(env))
        .run();
}

std::string job_document_name(const WireJob& job) {
    if (job.type == "test")
        return "Test page";
    if (job.order_name)
        return *job.order_name;
    if (job.order_id)
        return *job.order_id;
    return job.id;
}

HandledJob process_job(const WireJob& job, const std::optional<std::string>& server_default,
                       const ApiClient& client, const std::shared_ptr<PrinterBackend>& backend,
                       QueueSender<WorkerEvent>& events, Clock& clock) {
    std::string label = job_document_name(job);
    // The job's own printer wins over the server default. With neither, the printer stays unset.
    std::optional<std::string> printer = job.printer ? job.printer : server_default;
    events.send(LogEntry{job.id, label, printer, "printing", std::nullopt, clock.unix_ms()});

    HandledJob outcome;
    auto document = client.download(job.url);
    if (!document) {
        outcome = failure("download failed: " + document.error().display(), "download_failed");
    } else {
        PrintOptions options;
        options.document_name = "Bramblefield " + label;
        options.printer = printer;
        std::uint32_t copies = job.copies.value_or(1);
        // Absent gives 1, 0 gives 1, and anything above MAX_COPIES is cut down to it; for example,
        // 12 prints 5 copies.
        options.copies = copies == 0 ? 1 : std::min(copies, MAX_COPIES);
        auto printed =
            run_blocking([format = job.format, bytes = std::move(document).value(), backend,
                          options]() { return print_task(format, bytes, *backend, options); });
        // An error from the task itself is reported as a panic; an inner error is the printer's,
        // with its own job error code.
        if (!printed) {
            outcome = failure("print task panicked: " + printed.error().message, "print_failed");
        } else if (!printed.value()) {
            const PrintError& e = printed.value().error();
            outcome = failure(e.display(), e.job_error_code());
        } else {
            outcome = HandledJob{true, std::nullopt, std::nullopt};
        }
    }

    // Every outcome is acknowledged. An ack failure is only logged, and the caller still remembers
    // the outcome.
    auto acked = ack_job(client, job.id, !outcome.ok, outcome.error, outcome.error_code);
    if (!acked)
        log::get(log::JOBS)->warn("ack for job {} failed: {}", job.id, acked.error().display());

    events.send(LogEntry{job.id, label, printer, outcome.ok ? "printed" : "error", outcome.error,
                         clock.unix_ms()});
    return outcome;
}

Result<void, PrintError> print_task(const std::string& format, const std::string& document,
                                    PrinterBackend& backend, const PrintOptions& options) {
    // Views the string's bytes as unsigned, without copying them.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(document.data()),
                                        document.size());
    if (format == "pdf")
        return backend.print_pdf(bytes, options);
    // Any format outside pdf, zpl, epl and raw, including an empty one, fails as unsupported.
    if (format == "zpl" || format == "epl" || format == "raw")
        return backend.print_raw(bytes, options);
    return make_err(PrintError::unsupported_format(format));
}

}  // namespace bfp
