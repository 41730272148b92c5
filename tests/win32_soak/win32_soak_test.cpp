// The Windows program under Wine through a long run of jobs: the test agent,
// paired through its page, printing raw labels and PDFs (some with copies)
// into the CUPS capture queues against a service that fails at random, is
// revoked and paired again. Size from BFP_SOAK_JOBS (300 by default;
// scripts/soak --windows N for long runs). What the agent holds is read from
// outside at the start and every 100 jobs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_resources.h"
#include "build_settings.h"
#include "shell/win32/web_view_host.h"
#include "shell/win32/win32_folders.h"
#include "shell/win32/win32_tray.h"
#include "soak/soak_service.h"
#include "soak/soak_verdict.h"
#include "support/capture_queue.h"
#include "support/fake_service.h"
#include "support/pairing_service.h"
#include "support/temp_folder.h"
#include "support/windows/process.h"
#include "support/windows/test_page.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path TEST_AGENT = BFP_TEST_AGENT_EXECUTABLE;
constexpr const wchar_t* MAIN_CLASS = L"BramblefieldPrintWindow";
constexpr const wchar_t* TRAY_CLASS = L"BramblefieldPrintTray";
const std::string PAGE_URL = std::string(shell::WIN32_UI_ORIGIN) + "/index.html";
constexpr std::size_t SAMPLE_EVERY = 100;
// After the first samples, kernel, GDI and USER objects stay within this of
// what the agent held at the first 100 jobs.
constexpr std::size_t OBJECT_SLACK = 5;
// Resident memory may move by this much from the first 100 jobs to the end,
// plus MEMORY_SLACK_PER_1000 for every 1,000 jobs after them: Wine's heap
// keeps some of what PDF renders freed, in blocks it reuses.
constexpr double MEMORY_SLACK_MB = 8.0;
constexpr double MEMORY_SLACK_PER_1000_MB = 2.0;

std::size_t soak_jobs() {
    const char* text = std::getenv("BFP_SOAK_JOBS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 300;
}

std::string token_of(int pairing) {
    return "bfd_win-soak-device-token-" + std::to_string(pairing);
}

const std::vector<std::string>& soak_queues() {
    static const std::vector<std::string> queues = {LABEL_QUEUE, OFFICE_QUEUE};
    return queues;
}

// The pages of a PostScript capture, by its page comments.
std::size_t postscript_pages(const std::filesystem::path& file) {
    const std::string text = read_file(file);
    std::size_t n = 0;
    for (std::size_t at = text.find("\n%%Page: "); at != std::string::npos;
         at = text.find("\n%%Page: ", at + 1))
        ++n;
    return n;
}

struct Sample {
    std::size_t jobs = 0;
    AgentResources held;
};

double mb(std::size_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

TEST(Win32Soak, EveryJobPrintsOnceAndIsAcknowledgedTrulyAndTheAgentHoldsNoMore) {
    const std::size_t jobs = soak_jobs();
    const auto seed = std::random_device{}();
    const std::string run =
        "w" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(seed % 100000);
    std::printf("soak-windows: %zu jobs, seed %u\n", jobs, seed);
    const auto started = std::chrono::steady_clock::now();

    // The program's own folders, as a first start on this user account finds them.
    std::error_code ec;
    std::filesystem::remove_all(shell::roaming_app_config_dir(build::APP_IDENTIFIER).value(), ec);
    TempFolder dir;
    TestPage page(dir / "page", PAGE_URL);
    std::filesystem::create_directories(page.folder());
    SetEnvironmentVariableW(L"BFP_TEST_PAGE_DIR", page.folder().c_str());

    auto owned_service = std::make_unique<FakeService>();
    FakeService& service = *owned_service;
    service.keep_requests(false);
    PairingService pairing(service);
    // One job in ten is a PDF: the Windows program draws those through GDI.
    SoakService soak(service, run, jobs, seed, SoakPrinting{OFFICE_QUEUE, 40, true});
    const std::string prefix = "Bramblefield_" + soak.order_name("");
    struct RemoveCaptures {
        std::string prefix;
        ~RemoveCaptures() { remove_soak_captures(prefix, soak_queues()); }
    } remove_captures{prefix};
    std::atomic<std::size_t> captured{0};
    soak.set_backlog(&captured, 150);
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            captured = count_soak_captures(prefix, soak_queues());
            std::this_thread::sleep_for(200ms);
        }
    });

    Process agent(TEST_AGENT, {"--hidden"}, dir / "agent-output.txt");
    ASSERT_TRUE(agent.started());
    const DWORD pid = agent.pid();
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(page.folder() / "loaded") &&
               !windows_of(TRAY_CLASS, pid).empty() && !windows_of(MAIN_CLASS, pid).empty();
    })) << read_file(dir / "agent-output.txt");

    int current = 0;
    auto pair_again = [&] {
        ++current;
        IssuedDevice device;
        device.token = token_of(current);
        device.device_id = "dev-win-soak";
        const std::string code = "SOAK-" + std::to_string(1000 + current);
        pairing.accept_code(code, device);
        soak.start_pairing(current, token_of(current));
        // The user pairs in the shown window: a window hidden for a minute
        // has let its page go.
        const auto trays = windows_of(TRAY_CLASS, pid);
        ASSERT_EQ(trays.size(), 1u);
        PostMessageW(trays.front(), WM_COMMAND, MAKEWPARAM(shell::Win32Tray::FIRST_COMMAND, 0), 0);
        const std::string paired =
            page.command("pair", {{"code", code}, {"apiBase", service.base_url()}});
        EXPECT_TRUE(paired.starts_with("window.__bfp.resolve(")) << paired;
    };

    // A reading while a request is in flight counts its connection and
    // thread: each sample is the least of a few readings.
    ResourceSources sources;
    auto sample = [&](std::size_t at) {
        Sample s{at, read_agent_resources(agent.handle(), pid, &sources)};
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(30ms);
            const AgentResources r = read_agent_resources(agent.handle(), pid);
            s.held.handles = std::min(s.held.handles, r.handles);
            s.held.gdi = std::min(s.held.gdi, r.gdi);
            s.held.user = std::min(s.held.user, r.user);
            s.held.resident = std::min(s.held.resident, r.resident);
            s.held.commit = std::min(s.held.commit, r.commit);
        }
        return s;
    };

    pair_again();
    std::vector<Sample> samples{sample(0)};
    // Revoked and paired again once halfway through the first 300 jobs, then
    // every 500.
    std::size_t next_repair = std::min<std::size_t>(150, jobs / 2);
    std::size_t repairings = 0;
    const auto deadline = started + std::chrono::seconds(180 + jobs);
    while (soak.finished() < jobs) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << soak.finished() << " of " << jobs << " jobs acknowledged";
        ASSERT_TRUE(agent.running()) << read_file(dir / "agent-output.txt");
        std::this_thread::sleep_for(20ms);
        const std::size_t finished = soak.finished();
        if (finished >= samples.back().jobs + SAMPLE_EVERY && finished < jobs)
            samples.push_back(sample(finished - finished % SAMPLE_EVERY));
        if (finished >= next_repair) {
            // The pairing is revoked; the loop ends on its 401, and the user
            // pairs again by code from the page.
            const std::size_t before = soak.unauthorized_polls();
            soak.revoke();
            ASSERT_TRUE(eventually([&] { return soak.unauthorized_polls() > before; }, 60s));
            pair_again();
            ++repairings;
            next_repair = finished + 500;
        }
    }
    // The loop still polls once every job is done; then the agent waits.
    const std::size_t polls = soak.polls();
    EXPECT_TRUE(eventually([&] { return soak.polls() >= polls + 3; }, 60s));
    samples.push_back(sample(jobs));
    const auto looped = std::chrono::steady_clock::now();

    auto records = soak.records();
    const std::size_t expected_captures = expected_soak_captures(records);
    EXPECT_TRUE(eventually([&] { return captured.load() >= expected_captures; },
                           std::chrono::seconds(120 + jobs / 50)))
        << captured.load() << " of " << expected_captures << " printed jobs came out of CUPS";
    std::this_thread::sleep_for(1s);  // anything printed twice would land by now
    watcher.request_stop();
    watcher.join();

    const SoakCaptures printed = soak_captures(prefix, soak_queues());
    const SoakVerdict verdict = judge_soak(soak, records, printed);
    // A PDF's copies are pages of its one spooler document.
    std::size_t pdf_jobs = 0, pdf_copies = 0, zpl_copies = 0;
    for (const auto& job : records) {
        zpl_copies += job.document == SoakDocument::Zpl && job.copies > 1 ? 1 : 0;
        if (job.document != SoakDocument::Pdf)
            continue;
        ++pdf_jobs;
        pdf_copies += job.copies > 1 ? 1 : 0;
        if (auto it = printed.find(job.id); it != printed.end()) {
            for (const auto& file : it->second)
                EXPECT_EQ(postscript_pages(file), job.copies) << job.id << " " << file;
        }
    }

    const auto f = soak.faults();
    std::printf(
        "soak-windows: %zu jobs (%zu PDF, %zu with failing documents; with copies %zu ZPL, "
        "%zu PDF) in %.1f s (loop %.1f s), seed %u\n"
        "soak-windows: %zu pairings\n"
        "soak-windows: faults: %zu poll 500s, %zu garbage bodies, %zu dropped polls, %zu slow "
        "polls, %zu duplicates, %zu ack 500s, %zu lost acks, %zu slow acks, %zu 401s\n"
        "soak-windows: %zu double, %zu lost, %zu false printed, %zu wrong outcomes\n"
        "soak-windows: handles from the %s, GDI objects from the %s, USER objects from the %s\n"
        "soak-windows: %8s %8s %6s %6s %10s %10s\n",
        jobs, pdf_jobs, verdict.failed_docs, zpl_copies, pdf_copies,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        std::chrono::duration<double>(looped - started).count(), seed, repairings + 1,
        f.poll_errors, f.poll_garbage, f.poll_drops, f.slow_polls, f.duplicates, f.ack_errors,
        f.lost_acks, f.slow_acks, f.unauthorized, verdict.doubles, verdict.lost,
        verdict.false_printed, verdict.wrong_outcome, sources.handles.c_str(), sources.gdi.c_str(),
        sources.user.c_str(), "jobs", "handles", "GDI", "USER", "RSS MB", "commit MB");
    for (const Sample& s : samples) {
        std::printf("soak-windows: %8zu %8zu %6zu %6zu %10.1f %10.1f\n", s.jobs, s.held.handles,
                    s.held.gdi, s.held.user, mb(s.held.resident), mb(s.held.commit));
    }

    EXPECT_EQ(verdict.faults(), 0u);
    ASSERT_GE(samples.size(), 3u) << "a run of fewer than 100 jobs is not judged";
    const Sample& warm = samples[1];
    for (std::size_t i = 2; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        EXPECT_LE(s.held.handles, warm.held.handles + OBJECT_SLACK) << "handles at " << s.jobs;
        EXPECT_LE(s.held.gdi, warm.held.gdi + OBJECT_SLACK) << "GDI objects at " << s.jobs;
        EXPECT_LE(s.held.user, warm.held.user + OBJECT_SLACK) << "USER objects at " << s.jobs;
    }
    const Sample& end = samples.back();
    const double allowed =
        MEMORY_SLACK_MB + MEMORY_SLACK_PER_1000_MB * static_cast<double>(jobs - warm.jobs) / 1000.0;
    EXPECT_LE(mb(end.held.resident) - mb(warm.held.resident), allowed);
    EXPECT_LE(mb(end.held.commit) - mb(warm.held.commit), allowed);

    // Quit from the tray, as a user ends it.
    const auto trays = windows_of(TRAY_CLASS, pid);
    ASSERT_EQ(trays.size(), 1u);
    PostMessageW(trays.front(), WM_COMMAND, MAKEWPARAM(shell::Win32Tray::FIRST_COMMAND + 1, 0), 0);
    EXPECT_EQ(agent.wait(30s), std::optional<DWORD>(0));
    SetEnvironmentVariableW(L"BFP_TEST_PAGE_DIR", nullptr);
}

}  // namespace
}  // namespace bfp::test
