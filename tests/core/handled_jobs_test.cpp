/*
 * Exercises the per-process memory of job outcomes that lets the job loop print each id once.
 * claim answers Claimed for an unknown id and marks it in flight, answers InFlight while that
 * claim has no outcome, and answers Remembered with the stored outcome once remember has run. size
 * counts only stored outcomes, which are capped at 256 with the oldest dropped first. wait_settled
 * blocks on an in-flight id until its outcome arrives or a stop fires. forget_outcomes clears
 * stored outcomes but keeps claims in flight.
 */
#include "jobs/handled_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace bfp {
namespace {

using Claim = HandledJobs::Claim;

// Outcomes reused by the steps: a success with no error text or code, and a failure that carries
// both.
const HandledJob PRINTED{true, std::nullopt, std::nullopt};
const HandledJob UNSUPPORTED{false, "unsupported format: docx", "unsupported_format"};

// One step on the memory: claim an id and expect an answer, or remember an outcome.
struct Step {
    // ClaimIt compares claim's answer with expected, and also the outcome when Remembered is
    // expected; RememberIt stores outcome for id.
    enum Op { ClaimIt, RememberIt } op;
    std::string id;
    Claim expected = Claim::Claimed;
    HandledJob outcome = PRINTED;
};

// For a claim step, remembered is the outcome the memory should hand back; it is checked only when
// expected is Remembered.
Step claim(std::string id, Claim expected, HandledJob remembered = PRINTED) {
    return {Step::ClaimIt, std::move(id), expected, std::move(remembered)};
}
Step remember(std::string id, HandledJob outcome = PRINTED) {
    return {Step::RememberIt, std::move(id), Claim::Claimed, std::move(outcome)};
}

struct MemoryCase {
    const char* name;
    std::vector<Step> steps;
    std::size_t size_after;
};

class HandledJobsTable : public ::testing::TestWithParam<MemoryCase> {};

// Steps run in order against a fresh memory. n numbers them in failure messages, and size_after
// checks that claims in flight never count.
TEST_P(HandledJobsTable, AnswersEachStep) {
    HandledJobs memory;
    int n = 0;
    for (const auto& step : GetParam().steps) {
        ++n;
        if (step.op == Step::RememberIt) {
            memory.remember(step.id, step.outcome);
            continue;
        }
        HandledJob got;
        EXPECT_EQ(memory.claim(step.id, &got), step.expected)
            << "step " << n << " (" << step.id << ")";
        if (step.expected == Claim::Remembered) {
            EXPECT_EQ(got, step.outcome) << "step " << n;
        }
    }
    EXPECT_EQ(memory.size(), GetParam().size_after);
}

// Each case's name becomes its test name. In ids_compare_byte_for_byte, ids that differ in case,
// by a trailing space or in their bytes are all new claims, so only the two remembered ids count,
// giving size 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandledJobsTable,
    ::testing::Values(
        MemoryCase{"new_job_is_claimed", {claim("a", Claim::Claimed)}, 0},
        MemoryCase{"remembered_job_comes_back_with_its_outcome",
                   {claim("a", Claim::Claimed), remember("a"), claim("a", Claim::Remembered)},
                   1},
        MemoryCase{"failed_outcome_is_kept_with_text_and_code",
                   {claim("a", Claim::Claimed), remember("a", UNSUPPORTED),
                    claim("a", Claim::Remembered, UNSUPPORTED),
                    claim("a", Claim::Remembered, UNSUPPORTED)},
                   1},
        MemoryCase{
            "job_still_printing_is_in_flight",
            {claim("a", Claim::Claimed), claim("a", Claim::InFlight), claim("a", Claim::InFlight)},
            0},
        MemoryCase{"in_flight_ends_when_remembered",
                   {claim("a", Claim::Claimed), claim("a", Claim::InFlight), remember("a"),
                    claim("a", Claim::Remembered)},
                   1},
        MemoryCase{"ids_compare_byte_for_byte",
                   {claim("Job", Claim::Claimed), remember("Job"), claim("job", Claim::Claimed),
                    claim("Job ", Claim::Claimed), claim("caf\xC3\xA9", Claim::Claimed),
                    remember("caf\xC3\xA9"), claim("cafe\xCC\x81", Claim::Claimed)},
                   2},
        MemoryCase{"other_jobs_are_independent",
                   {claim("a", Claim::Claimed), claim("b", Claim::Claimed), remember("b"),
                    claim("a", Claim::InFlight), claim("b", Claim::Remembered)},
                   1}),
    [](const auto& p) { return std::string(p.param.name); });

// Claims and remembers job-from through job-(to-1) in order. The assertion fails the test if any
// id was already known, and on failure it leaves only this helper.
void fill(HandledJobs& memory, int from, int to) {
    for (int i = from; i < to; ++i) {
        auto id = "job-" + std::to_string(i);
        ASSERT_EQ(memory.claim(id, nullptr), Claim::Claimed) << id;
        memory.remember(id, PRINTED);
    }
}

// With job-0 to job-255 stored, the memory is full at 256. Remembering job-256 drops job-0, the
// first stored, and the size stays at 256.
TEST(HandledJobs, The257thForgetsTheOldest) {
    HandledJobs memory;
    fill(memory, 0, 256);
    EXPECT_EQ(memory.size(), 256u);
    EXPECT_TRUE(memory.find("job-0").has_value());
    fill(memory, 256, 257);
    EXPECT_EQ(memory.size(), 256u);
    EXPECT_FALSE(memory.find("job-0").has_value());
    EXPECT_TRUE(memory.find("job-1").has_value());
    EXPECT_TRUE(memory.find("job-256").has_value());
    // Sent again, the forgotten job is printed again.
    EXPECT_EQ(memory.claim("job-0", nullptr), Claim::Claimed);
}

// Answering Remembered for job-0 does not refresh its age, so job-256 still pushes it out while
// job-1 stays.
TEST(HandledJobs, ReacknowledgedJobKeepsItsPlace) {
    HandledJobs memory;
    fill(memory, 0, 256);
    HandledJob got;
    // The oldest job is sent again: only re-acknowledged, not moved to the end.
    ASSERT_EQ(memory.claim("job-0", &got), Claim::Remembered);
    fill(memory, 256, 257);
    EXPECT_FALSE(memory.find("job-0").has_value());
    EXPECT_TRUE(memory.find("job-1").has_value());
}

// 'printing' is claimed before 300 outcomes are stored. Those outcomes overflow down to 256, yet
// the open claim survives and still answers InFlight.
TEST(HandledJobs, InFlightJobsDoNotCountTowardsTheLimit) {
    HandledJobs memory;
    ASSERT_EQ(memory.claim("printing", nullptr), Claim::Claimed);
    fill(memory, 0, 300);
    EXPECT_EQ(memory.size(), 256u);
    EXPECT_EQ(memory.claim("printing", nullptr), Claim::InFlight);
}

TEST(HandledJobs, OneMemoryPerProcess) {
    EXPECT_EQ(process_handled_jobs(), process_handled_jobs());
    EXPECT_NE(process_handled_jobs(), nullptr);
}

// An old run still printing a job while a new run receives it again.
TEST(HandledJobs, NewRunSkipsAJobTheOldRunIsPrinting) {
    HandledJobs memory;
    // Promises rather than std::latch: its atomic wait hangs under Wine.
    std::promise<void> claimed, checked;
    // The old run keeps its claim until the main thread has seen InFlight, so the second claim
    // surely meets a job in flight. After remember, the same id answers Remembered.
    std::thread old_run([&] {
        EXPECT_EQ(memory.claim("j1", nullptr), Claim::Claimed);
        claimed.set_value();
        checked.get_future().wait();  // still "printing"
        memory.remember("j1", PRINTED);
    });
    claimed.get_future().wait();
    EXPECT_EQ(memory.claim("j1", nullptr), Claim::InFlight);
    checked.set_value();
    old_run.join();
    HandledJob got;
    EXPECT_EQ(memory.claim("j1", &got), Claim::Remembered);
    EXPECT_EQ(got, PRINTED);
}

// Two runs handed the same reply at once print every job exactly once.
TEST(HandledJobs, TwoRunsNeverBothClaimAJob) {
    HandledJobs memory;
    constexpr int JOBS = 200;
    // One counter per job: every job must be counted exactly once however the two threads
    // interleave, and all 200 outcomes fit under the 256 limit.
    std::atomic<int> printed[JOBS] = {};
    std::promise<void> go;
    // A shared future lets both threads wait on one start signal, so their claims overlap.
    std::shared_future<void> start = go.get_future().share();
    auto run = [&] {
        start.wait();
        for (int i = 0; i < JOBS; ++i) {
            auto id = "job-" + std::to_string(i);
            if (memory.claim(id, nullptr) == Claim::Claimed) {
                printed[i].fetch_add(1);
                memory.remember(id, PRINTED);
            }
        }
    };
    std::thread a(run), b(run);
    go.set_value();
    a.join();
    b.join();
    for (int i = 0; i < JOBS; ++i)
        EXPECT_EQ(printed[i].load(), 1) << i;
    EXPECT_EQ(memory.size(), 200u);
}

// A run that meets a job still printing elsewhere learns its outcome once
// remembered, or gives up when its stop fires.
TEST(HandledJobs, WaitSettledReturnsTheOtherRunsOutcomeOrStops) {
    HandledJobs memory;
    ASSERT_EQ(memory.claim("j1", nullptr), Claim::Claimed);
    std::optional<HandledJob> seen;
    // A default stop token never fires, so this waiter returns only when remember runs; the 50 ms
    // sleep lets it start waiting first.
    std::thread waiter([&] { seen = memory.wait_settled("j1", {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    memory.remember("j1", PRINTED);
    waiter.join();
    EXPECT_EQ(seen, PRINTED);

    ASSERT_EQ(memory.claim("j2", nullptr), Claim::Claimed);
    std::stop_source stop;
    // No outcome ever comes for j2, so requesting the stop is what makes the wait return nullopt.
    std::thread stopped([&] { seen = memory.wait_settled("j2", stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    stopped.join();
    EXPECT_EQ(seen, std::nullopt);
}

// A new pairing forgets what the old one printed, but a claim still in
// flight from before stays claimed and its outcome reaches only its waiter.
TEST(HandledJobs, ForgettingDropsOutcomesButKeepsClaimsInFlight) {
    HandledJobs memory;
    ASSERT_EQ(memory.claim("done", nullptr), Claim::Claimed);
    memory.remember("done", PRINTED);
    ASSERT_EQ(memory.claim("printing", nullptr), Claim::Claimed);

    // Stored outcomes are dropped, so 'done' becomes a new claim again, while 'printing' stays in
    // flight.
    memory.forget_outcomes();
    EXPECT_EQ(memory.size(), 0u);
    EXPECT_EQ(memory.claim("done", nullptr), Claim::Claimed);
    EXPECT_EQ(memory.claim("printing", nullptr), Claim::InFlight);

    std::optional<HandledJob> seen;
    std::thread waiter([&] { seen = memory.wait_settled("printing", {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    memory.remember("printing", UNSUPPORTED);
    waiter.join();
    EXPECT_EQ(seen, UNSUPPORTED);
    // The outcome reached the waiter but was given after the forget, so it is not stored.
    EXPECT_EQ(memory.find("printing"), std::nullopt);
}

}  // namespace
}  // namespace bfp
