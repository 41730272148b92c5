#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "jobs/handled_jobs.h"
#include "jobs/worker_event.h"
#include "printing/printer_backend.h"
#include "util/clock.h"
#include "util/unbounded_queue.h"
#include "util/watch.h"

namespace bfp {

inline constexpr std::chrono::seconds REPORT_INTERVAL{300};
inline constexpr std::chrono::seconds REPORT_RETRY_DELAY{30};
inline constexpr std::uint64_t BACKOFF_START = 1;
inline constexpr std::uint64_t BACKOFF_MAX = 60;
inline constexpr std::uint32_t MAX_COPIES = 5;

// What a job loop needs besides its arguments; tests replace the clock and
// the host name.
struct JobLoopEnv {
    Clock* clock = &system_clock();
    std::shared_ptr<HandledJobs> handled = process_handled_jobs();
    std::string (*host_name)() = nullptr;  // null: the platform's host name
};

// The job worker's main task: report printers, long-poll, hand every job to
// the job handling, back off after failures. Ends on stop or on a 401.
void run_jobs(ApiClient client, std::shared_ptr<PrinterBackend> backend,
              QueueSender<WorkerEvent> events, std::uint64_t wait, WatchReceiver stop,
              JobLoopEnv env = {});

// The job's label: "Test page", else order name, else order id, else id.
std::string job_document_name(const WireJob& job);

// The handling of one job not yet remembered.
HandledJob process_job(const WireJob& job, const std::optional<std::string>& server_default,
                       const ApiClient& client, const std::shared_ptr<PrinterBackend>& backend,
                       QueueSender<WorkerEvent>& events, Clock& clock);

// Prints the document on the calling thread, choosing by format.
Result<void, PrintError> print_task(const std::string& format, const std::string& document,
                                    PrinterBackend& backend, const PrintOptions& options);

}  // namespace bfp
