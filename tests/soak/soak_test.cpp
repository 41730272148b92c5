// The real job loop, started and stopped as the shell does, printing through
// CUPS into the capture queue, against a service that fails at random. Size
// from BFP_SOAK_JOBS (1000 by default; scripts/soak N for long runs).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "printing/cups/cups_printer.h"
#include "shell/shell_fixture.h"
#include "soak_service.h"
#include "soak_verdict.h"
#include "support/capture_queue.h"
#include "support/pairing_service.h"
#include "update/update_install.h"
#include "util/blocking_pool.h"
#include "worker/worker_control.h"

namespace bfp::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Real time, but every back-off and report wait lasts at most a few
// milliseconds, so a soak of many faults runs at the speed of its jobs.
class ShortClock final : public Clock {
  public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        return system_clock().sleep_for(std::min<std::chrono::milliseconds>(d, 5ms), stop);
    }
    std::uint64_t unix_ms() override { return system_clock().unix_ms(); }
};

// The self-update's time: real, except that while the test hurries an
// install, the wait for the workers to settle ends at once.
class UpdateClock final : public Clock {
  public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        return system_clock().sleep_for(hurry ? std::min<std::chrono::milliseconds>(d, 5ms) : d,
                                        stop);
    }
    std::uint64_t unix_ms() override { return system_clock().unix_ms(); }
    std::atomic<bool> hurry{false};
};

// Never destroyed: a job loop or the update loop may outlive the test.
ShortClock& short_clock() {
    static auto* clock = new ShortClock();
    return *clock;
}
UpdateClock& update_clock() {
    static auto* clock = new UpdateClock();
    return *clock;
}

std::size_t soak_jobs() {
    const char* text = std::getenv("BFP_SOAK_JOBS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 1000;
}

// glibc raises its mmap threshold to the largest block freed so far (a
// rendered label is megabytes), after which such blocks are carved from the
// freeing thread's arena, whose top malloc_trim never gives back; and every
// new peak of threads at once opens another arena with its own free space.
// RSS then follows how renders fell on the blocking-pool threads (tens of
// megabytes that are free, while the heap in use stays flat), not what is
// held. Fixed thresholds map large blocks apart and unmap them when freed, and
// two arenas are warm within the warm-up. Set before any thread starts.
[[maybe_unused]] const bool steady_allocator = [] {
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    ::mallopt(M_ARENA_MAX, 2);
    return true;
}();

// Resident memory: what the allocator keeps cached for its threads is given
// back first, so only memory still in use is counted.
std::size_t resident_bytes() {
    ::malloc_trim(0);
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Memory the allocator has handed out and not had back, in every arena: what
// RSS shows minus what freed chunks keep mapped.
std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Each blocking-pool thread keeps its own connection to the scheduler once it
// has listed or printed: every thread lists once, all at the same time so each
// task has a thread of its own, before descriptors are first counted.
void connect_every_pool_thread(PrinterBackend& printer) {
    const std::size_t threads = blocking_pool().threads();
    std::latch all_running(static_cast<std::ptrdiff_t>(threads));
    std::latch all_done(static_cast<std::ptrdiff_t>(threads));
    for (std::size_t i = 0; i < threads; ++i) {
        blocking_pool().post([&] {
            all_running.arrive_and_wait();
            (void)printer.list_printers();
            all_done.count_down();
        });
    }
    all_done.wait();
}

std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

const std::vector<std::string>& label_queue() {
    static const std::vector<std::string> queues = {test::LABEL_QUEUE};
    return queues;
}

class Soak : public test::ShellFixture {
  protected:
    Soak() {
        service.keep_requests(false);
        service.set_default_printer("bfp-label");
    }

    void configure_services(AppServices& services) override {
        const std::string pdfium = BFP_TEST_PDFIUM_FOLDER;
        services.make_printer = [pdfium](std::optional<fs::path>) {
            return std::shared_ptr<PrinterBackend>(std::make_shared<CupsPrinter>(fs::path(pdfium)));
        };
        services.job_env.clock = &short_clock();
        services.update_clock = std::shared_ptr<Clock>(&update_clock(), [](Clock*) {});
    }

    // However the test ended, no job loop and no request reaches the
    // service's handlers once they are gone.
    ~Soak() override {
        if (app && app->has_state())
            stop_all_workers();
        service.stop();
    }

    // Every worker run of the test ended, so none outlives the service.
    void stop_all_workers() {
        stop_worker(app->state());
        std::vector<TaskHandle<void>> tasks;
        {
            auto rs = app->state().runtime.lock();
            tasks = std::move(rs->stopping_workers);
        }
        for (auto& t : tasks)
            EXPECT_TRUE(t.wait_until(std::chrono::steady_clock::now() + 60s));
    }

    test::FakeService service;
    test::PairingService pairing{service};
    std::unique_ptr<test::SoakService> soak_service;
    std::atomic<std::size_t> captured{0};  // this run's jobs out of CUPS so far
};

enum class Interruption { Restart, StopStart, Update, Repair };

std::string token_of(int pairing) {
    return "bfd_soak-device-token-" + std::to_string(pairing);
}

TEST_F(Soak, EveryJobPrintsOnceAndIsAcknowledgedTrulyThroughFaultsAndRestarts) {
    const std::size_t jobs = soak_jobs();
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    const std::string run = std::to_string(::getpid()) + "-" + std::to_string(seed % 100000);
    std::printf("soak: %zu jobs, seed %u\n", jobs, seed);
    const auto started = std::chrono::steady_clock::now();

    soak_service = std::make_unique<test::SoakService>(service, run, jobs, seed);
    test::SoakService& soak = *soak_service;
    const std::string prefix = "Bramblefield_" + soak.order_name("");
    // This run's captured jobs go when the test ends, however it ends.
    struct RemoveCaptures {
        std::string prefix;
        ~RemoveCaptures() { test::remove_soak_captures(prefix, label_queue()); }
    } remove_captures{prefix};
    soak.set_backlog(&captured, 150);
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            captured = test::count_soak_captures(prefix, label_queue());
            std::this_thread::sleep_for(200ms);
        }
    });

    int current = 1;
    soak.start_pairing(current, token_of(current));
    service.expect_token(token_of(current));
    write_config({{"api_base", service.base_url()},
                  {"device_id", "dev-soak"},
                  {"shop", "fern-and-finch.myshopify.com"},
                  {"device_name", "Packing desk"},
                  {"poll_wait", 5}});
    ASSERT_TRUE(
        credentials->set("com.bramblefield.printagent", "dev-soak", token_of(current)).ok());
    start();

    // Warm: the handled-job memory has reached its bound of 256 jobs. A run
    // too short to be warm long enough shows its memory but is not judged by it.
    const std::size_t warm_up = std::min(std::max<std::size_t>(jobs / 5, 300), jobs / 2);
    const bool judges_memory = warm_up >= 300;
    CupsPrinter pool_printer;
    std::optional<std::size_t> rss_warm, fds_warm, heap_warm;
    std::size_t restarts = 0, stop_starts = 0, updates = 0, repairings = 0;
    std::size_t next_action = 40;
    std::vector<Interruption> plan = {Interruption::Restart, Interruption::Restart,
                                      Interruption::StopStart, Interruption::Update,
                                      Interruption::Repair};
    std::size_t plan_at = plan.size();
    const auto deadline = started + std::chrono::seconds(120 + jobs / 2);
    while (soak.finished() < jobs) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << soak.finished() << " of " << jobs << " jobs acknowledged";
        std::this_thread::sleep_for(10ms);
        const std::size_t finished = soak.finished();
        shell->clear_events();  // the headless shell records every event
        if (!rss_warm && finished >= warm_up) {
            connect_every_pool_thread(pool_printer);
            rss_warm = resident_bytes();
            heap_warm = heap_in_use();
            fds_warm = open_fds();
        }
        if (finished < next_action)
            continue;
        next_action = finished + std::uniform_int_distribution<std::size_t>(30, 120)(random);
        // Every kind of interruption in turn, in a shuffled order.
        if (plan_at == plan.size()) {
            std::shuffle(plan.begin(), plan.end(), random);
            plan_at = 0;
        }
        switch (plan[plan_at++]) {
            case Interruption::Restart:
                // What the shell does after a setting changed: a new run at once.
                start_worker(app);
                ++restarts;
                break;
            case Interruption::StopStart:
                stop_worker(app->state());
                std::this_thread::sleep_for(20ms);
                start_worker(app);
                ++stop_starts;
                break;
            case Interruption::Update:
                // The install stage with a worker that does not settle in time
                // (or an installer that fails): the worker is given back.
                update_clock().hurry = true;
                install_update(app, {"9.0.0", {}, {}, "https://x.test/setup.exe", ""}, "9.0.0", "");
                update_clock().hurry = false;
                ++updates;
                break;
            case Interruption::Repair: {
                // The pairing is revoked; the loop ends on its 401, and the
                // user pairs again by code.
                const std::size_t before = soak.unauthorized_polls();
                soak.revoke();
                ASSERT_TRUE(
                    test::eventually([&] { return soak.unauthorized_polls() > before; }, 20s));
                ++current;
                test::IssuedDevice device;
                device.token = token_of(current);
                device.device_id = "dev-soak";
                pairing.accept_code("code-" + std::to_string(current), device);
                soak.start_pairing(current, token_of(current));
                auto paired = shell->invoke("pair", {{"code", "code-" + std::to_string(current)},
                                                     {"apiBase", service.base_url()}});
                ASSERT_TRUE(paired.ok()) << paired.error();
                ++repairings;
                break;
            }
        }
    }
    // The loop still polls once every job is done.
    const std::size_t polls = soak.polls();
    EXPECT_TRUE(test::eventually([&] { return soak.polls() >= polls + 3; }, 30s));
    shell->clear_events();
    const std::size_t rss_end = resident_bytes();
    const std::size_t heap_end = heap_in_use();
    const std::size_t fds_end = open_fds();
    stop_all_workers();
    const auto looped = std::chrono::steady_clock::now();

    // Every job that printed has come out of CUPS before it is counted.
    auto records = soak.records();
    const std::size_t expected_captures = test::expected_soak_captures(records);
    EXPECT_TRUE(test::eventually([&] { return captured.load() >= expected_captures; },
                                 std::chrono::seconds(120 + jobs / 50)))
        << captured.load() << " of " << expected_captures << " printed jobs came out of CUPS";
    std::this_thread::sleep_for(1s);  // anything printed twice would land by now
    watcher.request_stop();
    watcher.join();
    const test::SoakVerdict verdict =
        test::judge_soak(soak, records, test::soak_captures(prefix, label_queue()));

    const auto f = soak.faults();
    const double measured = static_cast<double>(jobs - warm_up);
    auto growth = [](std::optional<std::size_t> from, std::size_t to) {
        return from ? (static_cast<double>(to) - static_cast<double>(*from)) / 1048576.0 : 0.0;
    };
    const double growth_mb = growth(rss_warm, rss_end);
    const double heap_growth_mb = growth(heap_warm, heap_end);
    std::printf(
        "soak: %zu jobs (%zu with failing documents) in %.1f s (loop %.1f s), seed %u\n"
        "soak: %zu pairings, %zu restarts, %zu stop/starts, %zu postponed updates\n"
        "soak: faults: %zu poll 500s, %zu garbage bodies, %zu dropped polls, %zu slow polls, "
        "%zu duplicates, %zu ack 500s, %zu lost acks, %zu slow acks, %zu 401s\n"
        "soak: %zu double, %zu lost, %zu false printed, %zu wrong outcomes\n"
        "soak: RSS %.1f MB after warm-up, %.1f MB at the end (%+.2f MB per 1,000 jobs); "
        "fds %zu then %zu\n"
        "soak: heap in use %.1f MB after warm-up, %.1f MB at the end (%+.2f MB per 1,000 jobs)\n",
        jobs, verdict.failed_docs,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        std::chrono::duration<double>(looped - started).count(), seed, repairings + 1, restarts,
        stop_starts, updates, f.poll_errors, f.poll_garbage, f.poll_drops, f.slow_polls,
        f.duplicates, f.ack_errors, f.lost_acks, f.slow_acks, f.unauthorized, verdict.doubles,
        verdict.lost, verdict.false_printed, verdict.wrong_outcome,
        rss_warm.value_or(0) / 1048576.0, rss_end / 1048576.0, growth_mb * 1000.0 / measured,
        fds_warm.value_or(0), fds_end, heap_warm.value_or(0) / 1048576.0, heap_end / 1048576.0,
        heap_growth_mb * 1000.0 / measured);

    EXPECT_EQ(verdict.faults(), 0u);
    ASSERT_TRUE(rss_warm.has_value());
    if (!judges_memory)
        return;
    // Memory and descriptors flat after warm-up: at most 1 MB per 1,000 jobs,
    // resident and handed out by malloc alike; a connection or two may be
    // open at either moment. On a busy machine a slow reply's connection
    // may still be closing at the last reading; a leaked one never closes.
    EXPECT_LE(growth_mb, std::max(1.0, measured / 1000.0));
    EXPECT_LE(heap_growth_mb, std::max(1.0, measured / 1000.0));
    EXPECT_TRUE(test::eventually([&] { return open_fds() <= *fds_warm + 2; }, 10s))
        << open_fds() << " descriptors open against " << *fds_warm << " after warm-up";
}

}  // namespace
}  // namespace bfp::app
