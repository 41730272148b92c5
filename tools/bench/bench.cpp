// The benchmark driver of scripts/bench: the real job loop, CUPS backend and
// libcurl transport against the fake service on loopback, each figure beside
// a floor measured in the same run. Prints markdown table rows.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/http_transport.h"
#include "capture_watch.h"
#include "floor_process.h"
#include "jobs/job_loop.h"
#include "json_reading.h"
#include "platform/linux/native_library_dl.h"
#include "printing/cups/cups_printer.h"
#include "printing/pdfium/pdf_document.h"
#include "process_figures.h"
#include "spooler_floor.h"
#include "support/capture_queue.h"
#include "support/fake_service.h"
#include "support/pairing_service.h"
#include "support/pdf_fixtures.h"
#include "util/task.h"

namespace bfp::bench {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test::FakeService;

constexpr const char* TOKEN = "bfd_bench-token";
constexpr const char* POLL = "/companion/agent/jobs.json";
constexpr std::uint64_t POLL_WAIT = 25;
const std::string ZPL = "^XA^FO30,30^A0N,30,30^FDBramblefield bench^FS^XZ\n";

struct Options {
    int jobs = 50;
    int burst = 500;
    int idle_seconds = 60;
    int render_iterations = 200;
    std::string queue = test::LABEL_QUEUE;
    std::filesystem::path pdfium_folder;
    std::filesystem::path work;
};

// Converts any steady-clock span to fractional milliseconds, so sub-millisecond differences
// survive into the tables.
double ms(steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// All three figures stay zero when a series is empty, which is what stats returns in that case.
struct Stats {
    double p50 = 0, p95 = 0, max = 0;
};

// Takes the series by value so that sorting leaves the caller's vector in its order. Picks the
// nearest rank: the index is q × (n − 1) rounded half up and clamped to the last element. For 50
// samples, p50 reads index 25 (24.5 + 0.5) and p95 reads index 47 (46.55 + 0.5 = 47.05,
// truncated).
Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
    };
    s.p50 = at(0.5);
    s.p95 = at(0.95);
    s.max = v.back();
    return s;
}

// Formats with a caller-chosen number of decimals into a fixed buffer and returns it as a string.
// Every number in the markdown rows goes through here.
std::string fixed(double v, int digits = 2) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    return buffer;
}

// Reads one thread's "voluntary_ctxt_switches:" count from its /proc status file. Each voluntary
// switch is a time the thread blocked, so differences between readings count its wake-ups. Returns
// 0 when the file or the line is absent.
std::uint64_t voluntary_switches(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stoull(line.substr(line.find(':') + 1));
    }
    return 0;
}

// The job loop under test: the real loop, backend and transport.
class Agent {
  public:
    // Creates the worker-event queue and the stop watch, and keeps the stop sender and the event
    // receiver as members. It throws before spawning when the API client cannot be built. The
    // spawned task first publishes its own thread id under the mutex, then enters run_jobs with
    // the POLL_WAIT long-poll wait, and stays there until the watch turns true.
    Agent(FakeService& service, const Options& o) {
        auto [tx, rx] = make_unbounded_queue<WorkerEvent>();
        auto [stop_tx, stop_rx] = make_watch(false);
        stop_.emplace(std::move(stop_tx));
        events_.emplace(std::move(rx));
        auto client = ApiClient::create(service.base_url(), TOKEN);
        if (!client)
            throw std::runtime_error("no API client");
        auto backend = std::make_shared<CupsPrinter>(o.pdfium_folder);
        task_ = spawn_task([this, client = std::move(client).value(), backend, tx = std::move(tx),
                            stop_rx = std::move(stop_rx)]() mutable {
            {
                std::lock_guard lock(m_);
                // gettid inside the task yields the loop thread's own id, which is the id the
                // /proc/self/task path in voluntary_switches needs.
                tid_ = gettid();
            }
            ready_.notify_all();
            run_jobs(std::move(client), backend, std::move(tx), POLL_WAIT, std::move(stop_rx));
        });
    }
    // The stop must be sent before the join. The loop was handed the only receiving end of this
    // watch, so without the send the join would wait on a loop that is never told to end.
    ~Agent() {
        stop_->send(true);
        [[maybe_unused]] auto ended = task_.join();
    }
    // Blocks until the task has stored its id. Zero is the "not yet" value, so callers can ask
    // right after construction.
    pid_t loop_thread() {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return tid_ != 0; });
        return tid_;
    }

  private:
    std::mutex m_;
    std::condition_variable ready_;
    pid_t tid_ = 0;
    std::optional<WatchSender> stop_;
    std::optional<QueueReceiver<WorkerEvent>> events_;
    TaskHandle<void> task_;
};

// Acknowledgement arrival times by job id.
class AckClock {
  public:
    // Registers an acknowledgement callback on the service. The callback runs outside the bench's
    // own thread, hence the mutex and the notify. Each arrival is appended rather than replacing
    // the last, so a duplicate acknowledgement shows up as a count above one. A body without the
    // "printed" text marks the job as failed, and the mark is never cleared.
    explicit AckClock(FakeService& service) {
        service.on_ack([this](const test::RecordedAck& ack) {
            std::lock_guard lock(m_);
            at_[ack.job_id].push_back(steady::now());
            if (ack.body.find("\"printed\"") == std::string::npos)
                failed_.insert(ack.job_id);
            arrived_.notify_all();
        });
    }
    // Returns the arrival time of the first acknowledgement, not the moment the wait returned, so
    // latencies measure arrival. Returns nullopt when none arrives within the timeout.
    std::optional<steady::time_point> wait(const std::string& id, std::chrono::milliseconds t) {
        std::unique_lock lock(m_);
        if (!arrived_.wait_for(lock, t, [&] { return at_.count(id) != 0; }))
            return std::nullopt;
        return at_[id].front();
    }
    // Waits until every id has an acknowledgement; the last arrival.
    std::optional<steady::time_point> wait_all(const std::vector<std::string>& ids,
                                               std::chrono::milliseconds t) {
        std::unique_lock lock(m_);
        const bool all = arrived_.wait_for(lock, t, [&] {
            return std::all_of(ids.begin(), ids.end(), [&](auto& id) { return at_.count(id); });
        });
        if (!all)
            return std::nullopt;
        // The burst ends at the latest of each job's first acknowledgement; later duplicates do
        // not stretch it.
        steady::time_point last{};
        for (const auto& id : ids)
            last = std::max(last, at_[id].front());
        return last;
    }
    // Zero means the job was never acknowledged; a value above one means it was acknowledged more
    // than once.
    int count(const std::string& id) {
        std::lock_guard lock(m_);
        auto it = at_.find(id);
        return it == at_.end() ? 0 : static_cast<int>(it->second.size());
    }
    bool failed(const std::string& id) {
        std::lock_guard lock(m_);
        return failed_.count(id) != 0;
    }

  private:
    std::mutex m_;
    std::condition_variable arrived_;
    std::map<std::string, std::vector<steady::time_point>> at_;
    std::set<std::string> failed_;
};

// A per-process prefix for every order name in a run, for example "b4242x" for process 4242. It
// keeps this run's capture files apart from earlier runs' files, so remove_arrived(tag) deletes
// only this run's files.
std::string run_tag() {
    return "b" + std::to_string(getpid()) + "x";
}

// The job record the fake service hands out on a poll. Its type is always "label", and order_name
// becomes the print title, so it decides the capture file name.
json::Value job(const std::string& id, const std::string& format, const std::string& path,
                const std::string& order, const std::string& printer = test::LABEL_QUEUE) {
    return {{"id", id},    {"type", "label"},     {"format", format},
            {"url", path}, {"order_name", order}, {"printer", printer}};
}

// The capture file name the backend's title becomes ("Bramblefield " + order).
std::string capture_suffix(const std::string& order) {
    // For the order "b4242xzpl3" this gives "-Bramblefield_b4242xzpl3.prn".
    return "-Bramblefield_" + order + ".prn";
}

// Four series in milliseconds, each measured from its own start. A job whose agent half succeeded
// but whose floor half failed keeps its ack and captured entries without floor entries, so the
// series can differ in length.
struct Latency {
    std::vector<double> ack, captured, floor_ack, floor_captured;
    int missing = 0;
};

// The floor of one job: fetches the document and hands it to the spooler
// under the given order's title; false on failure.
using FloorJob = std::function<bool(const std::string& floor_order)>;

// Runs the jobs one at a time. For each job it times the agent from queueing to acknowledgement
// and to the captured file, then times the floor under a separate order name from its start to
// hand-off and to capture. The poll counter starts one below the current count, so the first job
// is queued at once against the poll already in flight. For example, with 3 polls recorded the
// counter starts at 2, the wait for 3 returns immediately, and the next job waits for a 4th poll.
Latency measure_latency(FakeService& service, AckClock& acks, CaptureWatch& watch, int jobs,
                        const std::string& format, const std::string& path, const FloorJob& floor,
                        const std::string& tag, const std::string& printer = test::LABEL_QUEUE) {
    Latency l;
    std::size_t polls = service.requests_to(POLL).size() - 1;
    for (int i = 0; i < jobs; ++i) {
        // The job: from the moment it is available to the waiting poll.
        const std::string order = tag + format + std::to_string(i);
        const std::string id = "j-" + order;
        // Every job meets a waiting poll.
        service.wait_for_requests(POLL, polls + 1, 10s);
        // Recorded before the job is queued, so the next job waits for the re-poll that follows
        // this job's acknowledgement.
        polls = service.requests_to(POLL).size();
        const auto start = steady::now();
        service.queue_job(job(id, format, path, order, printer));
        auto acked = acks.wait(id, 60s);
        auto captured = watch.wait(capture_suffix(order), 60s);
        if (!acked || !captured) {
            ++l.missing;
            continue;
        }
        l.ack.push_back(ms(*acked - start));
        l.captured.push_back(ms(*captured - start));

        const std::string floor_order = tag + "floor" + format + std::to_string(i);
        const auto floor_start = steady::now();
        // The floor runs only after the agent's copy has landed, so the two never share the
        // spooler.
        if (!floor(floor_order)) {
            ++l.missing;
            continue;
        }
        const auto handed = steady::now();
        auto floor_captured = watch.wait(capture_suffix(floor_order), 60s);
        if (!floor_captured) {
            ++l.missing;
            continue;
        }
        // The floor's "ack" is its own return after hand-off, the closest equivalent to the
        // agent's acknowledgement.
        l.floor_ack.push_back(ms(handed - floor_start));
        l.floor_captured.push_back(ms(*floor_captured - floor_start));
    }
    return l;
}

const char* const LATENCY_HEADER =
    "| figure | p50 ms | p95 ms | max ms | floor p50 ms | floor p95 ms | ratio p50 / floor | "
    "ratio p95 / floor |\n|---|---|---|---|---|---|---|---|\n";

// Prints two rows, one for acknowledgement and one for the captured file, each setting the agent's
// p50, p95 and max beside the floor's p50 and p95 and the two ratios. A missing-jobs row follows
// only when some job was dropped.
void print_latency(std::ostream& out, const std::string& what, const Latency& l) {
    auto row = [&](const std::string& figure, const Stats& s, const Stats& f) {
        out << "| " << what << " available → " << figure << " | " << fixed(s.p50) << " | "
            << fixed(s.p95) << " | " << fixed(s.max) << " | " << fixed(f.p50) << " | "
            << fixed(f.p95) << " | " << fixed(s.p50 / f.p50) << "× | " << fixed(s.p95 / f.p95)
            << "× |\n";
    };
    row("ack", stats(l.ack), stats(l.floor_ack));
    row("captured file", stats(l.captured), stats(l.floor_captured));
    if (l.missing)
        out << "| " << what << " jobs missing | " << l.missing << " | | | | | | |\n";
}

// Renders all pages once per iteration and records the time per page, which is the total divided
// by the page count. The first five iterations are extra and are dropped as warm-up, so 200
// iterations mean 205 renders. Any render error throws.
double render_median(const pdfium::PdfDocument& document, int dpi, int iterations) {
    std::vector<double> times;
    for (int i = 0; i < iterations + 5; ++i) {
        const auto start = steady::now();
        auto pages = document.render_pages(dpi, dpi);
        const auto end = steady::now();
        if (!pages)
            throw std::runtime_error(pages.error().display());
        if (i >= 5)  // warm-up left out
            times.push_back(ms(end - start) / static_cast<double>(pages->size()));
    }
    return stats(times).p50;
}

// Our render time per page of the 4 × 6 label at 203 and 300 dpi, medians,
// written to render-ours.txt as "DPI MS" lines beside label.pdf.
void measure_render(const Options& o) {
    // Writes label.pdf into the work folder beside the figures for the external comparison. PDFium
    // is bound from the one library file in the given folder; a failed bind or open throws.
    std::filesystem::create_directories(o.work);
    std::ofstream(o.work / "label.pdf", std::ios::binary) << test::label_pdf();
    const std::vector<pdfium::LibraryTry> tries = {
        [&] { return DlNativeLibrary::load((o.pdfium_folder / "libpdfium.so").string()); }};
    auto bound = pdfium::process_pdfium().bind(tries);
    if (!bound)
        throw std::runtime_error(bound.error().display());
    const std::string pdf_bytes = test::label_pdf();
    const auto bytes = test::bytes(pdf_bytes);
    auto document = pdfium::PdfDocument::open(*bound, bytes);
    if (!document)
        throw std::runtime_error(document.error().display());
    const double r203 = render_median(*document, 203, o.render_iterations);
    const double r300 = render_median(*document, 300, o.render_iterations);
    std::ofstream(o.work / "render-ours.txt") << "203 " << r203 << "\n300 " << r300 << "\n";
}

int run(const Options& o) {
    // Writes the two local label files before anything else; the floor's spooler hand-off prints
    // these copies.
    std::filesystem::create_directories(o.work);
    const std::filesystem::path zpl_file = o.work / "label.zpl";
    const std::filesystem::path pdf_file = o.work / "label.pdf";
    std::ofstream(zpl_file, std::ios::binary) << ZPL;
    std::ofstream(pdf_file, std::ios::binary) << test::label_pdf();

    FakeService service;
    service.expect_token(TOKEN);
    service.set_poll_wait_cap(std::chrono::seconds(POLL_WAIT));
    service.set_default_printer(std::string(test::LABEL_QUEUE));
    service.serve("/docs/label.zpl", ZPL, "application/octet-stream");
    service.serve("/docs/label.pdf", test::label_pdf());
    // The acknowledgement clock is attached before the agent exists, so no acknowledgement can
    // arrive unrecorded.
    AckClock acks(service);
    CaptureWatch watch(test::capture_folder(o.queue));
    const std::string tag = run_tag();

    // Start-up is timed from before the Agent is constructed to the moment the first poll is seen,
    // so it includes client creation and thread start.
    const auto started = steady::now();
    Agent agent(service, o);
    const pid_t loop = agent.loop_thread();
    if (!service.wait_for_requests(POLL, 1, 30s)) {
        std::cerr << "bench: the job loop never polled\n";
        return 1;
    }
    const double startup = ms(steady::now() - started);

    std::cout << LATENCY_HEADER;
    // Idle: a wait inside one long poll, then a whole minute with the
    // server's replies to empty polls every 25 s.
    std::this_thread::sleep_for(500ms);
    const std::uint64_t inside_start = voluntary_switches(loop);
    std::this_thread::sleep_for(20s);
    const std::uint64_t inside = voluntary_switches(loop) - inside_start;
    // The poll count over the idle span is the number of empty replies the loop woke for.
    const std::size_t polls_before = service.requests_to(POLL).size();
    const std::uint64_t idle_start = voluntary_switches(loop);
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    const std::uint64_t idle = voluntary_switches(loop) - idle_start;
    const std::size_t polls = service.requests_to(POLL).size() - polls_before;

    // The floor: one loopback request and one bare spooler hand-off.
    auto transport = http::make_transport(http::ClientSettings{});
    if (!transport)
        throw std::runtime_error("no transport");
    // Builds one FloorJob per document. path and file are copied into the lambda; the service,
    // transport and options are referenced and outlive both measurements. The fetched body is not
    // printed: the hand-off prints the local file under the "Bramblefield " title that
    // capture_suffix expects.
    auto floor = [&](const std::string& path, const std::filesystem::path& file) {
        return [&, path, file](const std::string& floor_order) {
            http::Request fetch;
            fetch.url = service.base_url() + path;
            auto fetched = (*transport)->send(fetch, {});
            return fetched && hand_off_file(o.queue, file, "Bramblefield " + floor_order);
        };
    };
    Latency zpl = measure_latency(service, acks, watch, o.jobs, "zpl", "/docs/label.zpl",
                                  floor("/docs/label.zpl", zpl_file), tag);
    print_latency(std::cout, "ZPL", zpl);
    Latency pdf = measure_latency(service, acks, watch, o.jobs, "pdf", "/docs/label.pdf",
                                  floor("/docs/label.pdf", pdf_file), tag);
    print_latency(std::cout, "PDF 4×6", pdf);
    // Deletes this run's capture files between phases, so the burst's file count checks start from
    // a clean folder.
    watch.remove_arrived(tag);

    // The burst: every job queued at once.
    std::vector<std::string> ids;
    // The ids are built before the clock starts, so string building stays out of the burst time.
    for (int i = 0; i < o.burst; ++i) {
        const std::string order = tag + "burst" + std::to_string(i);
        ids.push_back("j-" + order);
    }
    const auto burst_start = steady::now();
    for (int i = 0; i < o.burst; ++i)
        service.queue_job(job(ids[i], "zpl", "/docs/label.zpl", tag + "burst" + std::to_string(i)));
    // Waits up to 600 s for all first acknowledgements; nullopt prints "incomplete" and makes the
    // run not clean.
    auto last = acks.wait_all(ids, 600s);
    int doubled = 0, lost = 0, failed = 0, captured_twice = 0, not_captured = 0;
    // Each job's capture gets up to 60 s, on top of the acknowledgement wait.
    for (int i = 0; i < o.burst; ++i) {
        const int n = acks.count(ids[i]);
        doubled += n > 1 ? 1 : 0;
        lost += n == 0 ? 1 : 0;
        failed += acks.failed(ids[i]) ? 1 : 0;
        const std::string suffix = capture_suffix(tag + "burst" + std::to_string(i));
        if (!watch.wait(suffix, 60s))
            ++not_captured;
        else if (watch.count(suffix) > 1)
            ++captured_twice;
    }
    watch.remove_arrived(tag);
    // Seconds from queueing to the last first acknowledgement. For example, 500 jobs finishing at
    // 2.5 s give 200 jobs/s.
    const double burst_s = last ? ms(*last - burst_start) / 1000.0 : 0.0;

    std::cout << "\n| figure | value |\n|---|---|\n"
              << "| burst of " << o.burst << " ZPL jobs | "
              << (last ? fixed(o.burst / burst_s, 1) + " jobs/s" : std::string("incomplete"))
              << " (" << doubled << " acknowledged twice, " << lost << " lost, " << failed
              << " not printed, " << captured_twice << " captured twice, " << not_captured
              << " not captured) |\n"
              << "| job loop wake-ups inside one long poll (20 s) | " << inside << " ("
              << fixed(inside / 20.0) << "/s) |\n"
              << "| job loop wake-ups over " << o.idle_seconds << " s idle (" << polls
              << " empty poll replies) | " << idle << " (" << fixed(idle / double(o.idle_seconds))
              << "/s) |\n"
              << "| job loop start-up to the first long poll | " << fixed(startup, 1) << " ms |\n";
    // Exit status 0 requires a complete burst with no duplicate, lost, failed or missing captures,
    // and no missing latency jobs.
    const bool clean = last && doubled == 0 && lost == 0 && failed == 0 && captured_twice == 0 &&
                       not_captured == 0 && zpl.missing == 0 && pdf.missing == 0;
    return clean ? 0 : 1;
}

// Documents of many Letter pages for the memory figures: a heading and a
// few lines of text on each page.
std::string letter_pdf(int pages) {
    std::vector<test::PdfPage> list;
    for (int i = 1; i <= pages; ++i) {
        // Each page draws a 28-point heading at y 700 and 20 item lines stepping down 24 points
        // from 640 (the last at 184), then a stroked border inset 60 points. A page is 612 × 792
        // points, which is US Letter.
        std::string content =
            "BT /F1 28 Tf 72 700 Td (Packing slip, page " + std::to_string(i) + ") Tj ET\n";
        for (int line = 0; line < 20; ++line)
            content += "BT /F1 12 Tf 72 " + std::to_string(640 - line * 24) + " Td (Item " +
                       std::to_string(line + 1) + " ... 1 x 12.50) Tj ET\n";
        content += "0 0 0 RG 2 w 60 60 492 672 re S\n";
        list.push_back({612, 792, content});
    }
    return test::make_pdf(list);
}
// Page counts of the memory documents; each is served as /docs/letter-N.pdf and, with a work
// folder, written there as letter-N.pdf.
constexpr int MEMORY_DOCUMENTS[] = {100, 20};

struct ServeOptions {
    std::vector<std::string> floor;  // the floor program's command line; none without
    std::filesystem::path table;     // where figures beside their floors go
    std::filesystem::path work;      // the memory documents, for the floor to read
};

// Divides by 1024 to turn the kilobyte readings into megabytes.
double mb(std::uint64_t kb) {
    return static_cast<double>(kb) / 1024.0;
}

// The service side for a desktop agent (scripts/bench starts it beside the
// Linux agent under a virtual display, or beside the Windows test agent under
// Wine): pairs any code, then answers commands on standard input, one per
// line, each with one line on standard output.
//   mark                  notes the moment the agent is started
//   first-poll            waits for the agent's first long poll: "first-poll MS" after the mark
//   burst N               queues N ZPL jobs at once: "burst JOBS_PER_S DOUBLED LOST NOT_PRINTED"
// With a floor program (the Windows half), figures beside the floor's go to
// the table file, and each of these answers "done STATUS" (0 when clean):
//   latency FORMAT N QUEUE        N jobs one at a time, each beside the floor's
//   peak PID PAGES QUEUE          the agent's peak RSS printing a Letter document
//   idle PID FLOOR_PID SECONDS WHEN...  RSS, CPU time, context switches and
//                                       threads of both ("WHEN" labels the rows)
class AgentService {
  public:
    // Configures the service as run() does and also serves the Letter documents. The pairing route
    // returns a device carrying TOKEN, so a freshly paired agent then polls with the token the
    // service expects. The floor program starts only when a command line was given, and the table
    // file is opened for appending so successive invocations add rows.
    explicit AgentService(const ServeOptions& o) : options_(o), acks_(service_), tag_(run_tag()) {
        service_.expect_token(TOKEN);
        service_.set_poll_wait_cap(std::chrono::seconds(POLL_WAIT));
        service_.set_default_printer(std::string(test::LABEL_QUEUE));
        service_.serve("/docs/label.zpl", ZPL, "application/octet-stream");
        service_.serve("/docs/label.pdf", test::label_pdf());
        for (int pages : MEMORY_DOCUMENTS) {
            const std::string pdf = letter_pdf(pages);
            service_.serve(letter_path(pages), pdf);
            if (!o.work.empty())
                std::ofstream(o.work / letter_file(pages), std::ios::binary) << pdf;
        }
        service_.route("POST", "/companion/pair.json", [](const test::RecordedRequest&) {
            test::IssuedDevice device;
            device.token = TOKEN;
            device.device_id = "bench-device";
            device.shop = "bramblefield-bench.myshopify.com";
            return test::ScriptedReply::json(200, device.to_json().dump());
        });
        if (!o.floor.empty())
            floor_.emplace(o.floor);
        if (!o.table.empty())
            table_.open(o.table, std::ios::app);
    }
    // Cleans every queue folder this instance watched, including one set up by burst only for this
    // purpose.
    ~AgentService() {
        for (auto& [queue, watch] : watches_)
            watch->remove_arrived(tag_);
    }

    int run() {
        // The base URL is the first output line, so the caller can point the agent at it. Each
        // answer ends with endl, which flushes because the caller reads line by line.
        std::cout << service_.base_url() << std::endl;
        std::string command;
        // The loop ends at end of input. mark, first-poll, burst and idle work without a floor
        // program. Without one, latency and peak have the rest of their line discarded and are
        // answered "done 1".
        while (std::cin >> command) {
            if (command == "mark") {
                mark_ = steady::now();
                std::cout << "mark" << std::endl;
            } else if (command == "first-poll") {
                // Times from the last mark, or from construction when no mark was given, because
                // mark_ starts at construction time.
                const bool polled = service_.wait_for_requests(POLL, 1, 120s);
                // The request's arrival is not recorded; the wait returns as it arrives.
                std::cout << "first-poll "
                          << (polled ? fixed(ms(steady::now() - mark_), 1) : "none") << std::endl;
            } else if (command == "burst") {
                int n = 0;
                std::cin >> n;
                burst(n);
            } else if (command == "idle") {
                pid_t pid = 0, floor_pid = 0;
                int seconds = 0;
                std::string when;
                std::cin >> pid >> floor_pid >> seconds;
                // The label is the rest of the line after skipping whitespace, so WHEN may contain
                // spaces.
                std::getline(std::cin >> std::ws, when);
                done(idle(pid, floor_pid, seconds, when));
            } else if (!floor_) {
                std::string rest;
                std::getline(std::cin, rest);
                std::cout << "done 1 (no floor program)" << std::endl;
            } else if (command == "latency") {
                std::string format, queue;
                int n = 0;
                std::cin >> format >> n >> queue;
                done(latency(format, n, queue));
            } else if (command == "peak") {
                pid_t pid = 0;
                int pages = 0;
                std::string queue;
                std::cin >> pid >> pages >> queue;
                done(peak(pid, pages, queue));
            }
        }
        return 0;
    }

  private:
    static std::string letter_file(int pages) { return "letter-" + std::to_string(pages) + ".pdf"; }
    static std::string letter_path(int pages) { return "/docs/" + letter_file(pages); }

    // Flushes the table before answering, so the rows are on disk once the caller sees "done".
    void done(bool clean) {
        table_.flush();
        std::cout << "done " << (clean ? 0 : 1) << std::endl;
    }

    // Creates one watcher per queue on first use and keeps it for the object's lifetime, so later
    // commands reuse it and the destructor can clean its folder.
    CaptureWatch& watch(const std::string& queue) {
        auto& w = watches_[queue];
        if (!w)
            w = std::make_unique<CaptureWatch>(test::capture_folder(queue));
        return *w;
    }

    // The floor program's job: its answer is "done" once the spooler has it.
    bool floor_job(const std::string& command, const std::string& source, const std::string& queue,
                   const std::string& order) {
        // One line out, one line back. Only the exact answer "done" counts as success; a failed
        // exchange or any other reply is a failure. The title matches capture_suffix's
        // "Bramblefield_" form.
        auto answer = floor_->ask(command + " " + source + " " + queue + " Bramblefield " + order);
        return answer && *answer == "done";
    }

    void burst(int n) {
        watch(test::LABEL_QUEUE);  // so the jobs' files are removed at the end
        std::vector<std::string> ids;
        // The burst counter keeps repeated bursts' ids distinct. With tag "b4242x", the second
        // burst's ids are "j-b4242xagent2n0" and onward.
        const std::string prefix = tag_ + "agent" + std::to_string(++bursts_) + "n";
        for (int i = 0; i < n; ++i)
            ids.push_back("j-" + prefix + std::to_string(i));
        const auto start = steady::now();
        for (int i = 0; i < n; ++i)
            service_.queue_job(job(ids[i], "zpl", "/docs/label.zpl", prefix + std::to_string(i)));
        auto last = acks_.wait_all(ids, 600s);
        int doubled = 0, lost = 0, failed = 0;
        for (const auto& id : ids) {
            doubled += acks_.count(id) > 1 ? 1 : 0;
            lost += acks_.count(id) == 0 ? 1 : 0;
            failed += acks_.failed(id) ? 1 : 0;
        }
        // The rate stays 0 when the burst was incomplete.
        const double rate = last ? n / (ms(*last - start) / 1000.0) : 0.0;
        std::cout << "burst " << (last ? fixed(rate, 1) : "0") << " " << doubled << " " << lost
                  << " " << failed << std::endl;
        // Without a floor only the standard-output line is given; the captured files are left for
        // the destructor.
        if (!floor_)
            return;
        // The floor: the same number of fetches and raw jobs, one after another.
        const auto floor_start = steady::now();
        int floor_failed = 0;
        for (int i = 0; i < n; ++i) {
            floor_failed += floor_job("raw", service_.base_url() + "/docs/label.zpl",
                                      test::LABEL_QUEUE, prefix + "floor" + std::to_string(i))
                                ? 0
                                : 1;
        }
        // The floor's rate runs to the return of its last hand-off, not to that job's capture.
        const double floor_rate = n / (ms(steady::now() - floor_start) / 1000.0);
        // The queue takes jobs in turn: the last job's file lands after the others.
        watch(test::LABEL_QUEUE)
            .wait(capture_suffix(prefix + "floor" + std::to_string(n - 1)), 60s);
        watch(test::LABEL_QUEUE).remove_arrived(tag_);
        // The table row sets the agent's rate beside the floor's rate, with their ratio.
        table_ << "| burst of " << n << " ZPL jobs, jobs/s (" << doubled << " acknowledged twice, "
               << lost << " lost, " << failed << " not printed; floor " << floor_failed
               << " failed) | " << fixed(rate, 1) << " | " << fixed(floor_rate, 1) << " | "
               << fixed(rate / floor_rate) << "× |\n";
    }

    bool latency(const std::string& format, int n, const std::string& queue) {
        // The format picks both the served document and the floor command: raw for zpl, pdf for
        // anything else.
        const std::string path = "/docs/label." + format;
        const std::string command = format == "zpl" ? "raw" : "pdf";
        const std::string url = service_.base_url() + path;
        auto floor = [&](const std::string& order) {
            return floor_job(command, url, queue, order);
        };
        // One pair first, not counted: the floor program's first job loads
        // what the agent loaded at its start (WinHTTP, the spooler's DLLs).
        measure_latency(service_, acks_, watch(queue), 1, format, path, floor,
                        tag_ + "warm" + format, queue);
        Latency l = measure_latency(service_, acks_, watch(queue), n, format, path, floor,
                                    tag_ + "lat", queue);
        watch(queue).remove_arrived(tag_);
        // The header is written once per process, however many latency commands follow.
        if (!latency_header_) {
            table_ << LATENCY_HEADER;
            latency_header_ = true;
        }
        print_latency(table_, format == "zpl" ? "ZPL" : "PDF 4×6", l);
        // The command is clean only if no job was missing; the warm-up pair's result is ignored.
        return l.missing == 0;
    }

    bool peak(pid_t pid, int pages, const std::string& queue) {
        // Each peak uses a new counter value, so repeated documents get distinct order names.
        CaptureWatch& captured = watch(queue);  // before the documents can land
        const std::string order = tag_ + "peak" + std::to_string(++peaks_);
        const std::string id = "j-" + order;
        // The peak RSS is reset just before queueing, so the reading after the acknowledgement
        // reflects this job.
        reset_peak_rss(pid);
        const auto start = steady::now();
        service_.queue_job(job(id, "pdf", letter_path(pages), order, queue));
        // The time is taken even when the acknowledgement timed out; the row is then labelled NOT
        // PRINTED.
        auto acked = acks_.wait(id, 1200s);
        const double agent_s = ms(steady::now() - start) / 1000.0;
        const std::uint64_t agent_kb = read_process_figures(pid).peak_rss_kb;
        reset_peak_rss(floor_->pid());
        const auto floor_start = steady::now();
        // The floor reads its own copy of the document from the work folder, through a Z: path,
        // under its own order name.
        const bool floor_done = floor_job(
            "pages", "Z:" + (options_.work / letter_file(pages)).string(), queue, order + "floor");
        const double floor_s = ms(steady::now() - floor_start) / 1000.0;
        const std::uint64_t floor_kb = read_process_figures(floor_->pid()).peak_rss_kb;
        // The spooler hands the documents on after the programs are done with them.
        captured.wait(capture_suffix(order), 600s);
        captured.wait(capture_suffix(order + "floor"), 600s);
        captured.remove_arrived(tag_);
        const bool printed = acked && !acks_.failed(id);
        const std::string what = std::to_string(pages) + "-page Letter PDF into " + queue +
                                 (printed ? "" : " (NOT PRINTED)") +
                                 (floor_done ? "" : " (floor failed)");
        table_ << "| peak RSS MB, " << what << " | " << fixed(mb(agent_kb), 0) << " | "
               << fixed(mb(floor_kb), 0) << " | " << fixed(double(agent_kb) / floor_kb) << "× |\n"
               << "| time to acknowledgement s, " << what << " | " << fixed(agent_s, 1) << " | "
               << fixed(floor_s, 1) << " | " << fixed(agent_s / floor_s) << "× |\n";
        return printed && floor_done;
    }

    // Samples both processes before and after sleeping. RSS is reported at the end of the span,
    // while CPU time and context switches are reported as differences. Returns not clean if either
    // final RSS reading is zero.
    bool idle(pid_t pid, pid_t floor_pid, int seconds, const std::string& when) {
        const ProcessFigures a0 = read_process_figures(pid), f0 = read_process_figures(floor_pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const ProcessFigures a1 = read_process_figures(pid), f1 = read_process_figures(floor_pid);
        const std::string over = " over " + std::to_string(seconds) + " s, " + when;
        table_ << "| idle RSS MB (at the end)" << over << " | " << fixed(mb(a1.rss_kb), 1) << " | "
               << fixed(mb(f1.rss_kb), 1) << " | " << fixed(double(a1.rss_kb) / f1.rss_kb)
               << "× |\n"
               << "| idle CPU time s" << over << " | " << fixed(a1.cpu_seconds - a0.cpu_seconds)
               << " | " << fixed(f1.cpu_seconds - f0.cpu_seconds) << " | |\n"
               << "| idle context switches" << over << " | " << a1.switches - a0.switches << " | "
               << f1.switches - f0.switches << " | |\n"
               << "| idle threads, " << when << " | " << a1.threads << " | " << f1.threads
               << " | |\n";
        // What Wine keeps of its printing stack once a program has printed:
        // the print floor has spooled the same documents as the agent.
        if (floor_) {
            // Compares against the print floor program itself, which may be a different process
            // from floor_pid.
            const ProcessFigures p = read_process_figures(floor_->pid());
            if (p.rss_kb != 0) {
                table_ << "| idle RSS MB, " << when << ", against the print floor program | "
                       << fixed(mb(a1.rss_kb), 1) << " | " << fixed(mb(p.rss_kb), 1) << " | "
                       << fixed(double(a1.rss_kb) / p.rss_kb) << "× |\n";
            }
        }
        return a1.rss_kb != 0 && f1.rss_kb != 0;
    }

    // service_ is declared before acks_, so it is already constructed when acks_ registers its
    // callback on it in the initializer list.
    ServeOptions options_;
    FakeService service_;
    AckClock acks_;
    const std::string tag_;
    std::map<std::string, std::unique_ptr<CaptureWatch>> watches_;
    std::optional<FloorProcess> floor_;
    std::ofstream table_;
    steady::time_point mark_ = steady::now();
    int bursts_ = 0;
    int peaks_ = 0;
    bool latency_header_ = false;
};

}  // namespace
}  // namespace bfp::bench

// Selects one of four modes: --serve-agent, --json-only, --render-only, or the full in-process
// run.
int main(int argc, char** argv) {
    bfp::bench::Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--serve-agent") {
        // --serve-agent [--table FILE] [--work DIR] [--floor PROGRAM ARGS...]
        bfp::bench::ServeOptions serve;
        // Options are read as name-value pairs. Unknown names are skipped, and a trailing name
        // without a value is ignored. --floor takes every remaining argument as the floor
        // program's command line.
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            if (args[i] == "--table") {
                serve.table = args[i + 1];
            } else if (args[i] == "--work") {
                serve.work = args[i + 1];
            } else if (args[i] == "--floor") {
                serve.floor.assign(args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
        }
        try {
            return bfp::bench::AgentService(serve).run();
        } catch (const std::exception& e) {
            std::cerr << "bfp-bench: " << e.what() << "\n";
            return 1;
        }
    }
    // Only the exact single argument --json-only selects this mode.
    if (args.size() == 1 && args[0] == "--json-only")
        return bfp::bench::measure_json_reading(std::cout) ? 0 : 1;
    // --render-only: the render figure alone, so scripts/bench can alternate
    // it with pypdfium2's.
    const bool render_only = !args.empty() && args[0] == "--render-only";
    // With --render-only the first argument is skipped, and the rest are parsed as pairs like the
    // full run's. An unknown name here stops with status 2.
    for (std::size_t i = render_only ? 1 : 0; i + 1 < args.size(); i += 2) {
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        if (name == "--jobs")
            o.jobs = std::stoi(value);
        else if (name == "--burst")
            o.burst = std::stoi(value);
        else if (name == "--idle-seconds")
            o.idle_seconds = std::stoi(value);
        else if (name == "--render-iterations")
            o.render_iterations = std::stoi(value);
        else if (name == "--pdfium-folder")
            o.pdfium_folder = value;
        else if (name == "--work")
            o.work = value;
        else {
            std::cerr << "bfp-bench: unknown option " << name << "\n";
            return 2;
        }
    }
    // Both folders are required, even for --render-only.
    if (o.pdfium_folder.empty() || o.work.empty()) {
        std::cerr << "usage: bfp-bench [--render-only] --pdfium-folder DIR --work DIR [--jobs N]\n"
                     "                 [--burst N] [--idle-seconds S] [--render-iterations N]\n"
                     "       bfp-bench --serve-agent [--table FILE] [--work DIR] [--floor PROGRAM "
                     "ARGS...]\n"
                     "       bfp-bench --json-only\n";
        return 2;
    }
    try {
        if (render_only) {
            bfp::bench::measure_render(o);
            return 0;
        }
        return bfp::bench::run(o);
    } catch (const std::exception& e) {
        std::cerr << "bfp-bench: " << e.what() << "\n";
        return 1;
    }
}
