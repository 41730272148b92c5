#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace bfp {

inline constexpr std::size_t HANDLED_JOBS_MAX = 256;

// The remembered outcome of one finished job.
struct HandledJob {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> error_code;
    bool operator==(const HandledJob&) const = default;
};

// The memory of the last HANDLED_JOBS_MAX finished jobs. One memory serves
// every worker run of the process, so an old loop that is still finishing its
// last reply and a new loop never both print a job: a job one run is printing
// is "in flight" and skipped by the other (the run that prints it acks it).
// The remembered outcomes belong to the pairing: forget_outcomes() drops them
// when it changes, so a new pairing never acknowledges a job it did not print.
// Claims in flight outlive that, and an outcome settled after it is handed
// only to the run waiting for it.
class HandledJobs {
  public:
    enum class Claim { Claimed, Remembered, InFlight };

    // Claimed: the caller now prints the job and must call remember().
    // Remembered: *outcome holds the remembered result.
    Claim claim(const std::string& id, HandledJob* outcome);
    void remember(const std::string& id, HandledJob outcome);

    // Waits while another run prints the job; its outcome once remembered,
    // or none when stop fired first.
    std::optional<HandledJob> wait_settled(const std::string& id, std::stop_token stop);

    // The pairing changed: remembered outcomes go, claims in flight stay.
    void forget_outcomes();

    std::optional<HandledJob> find(const std::string& id) const;
    std::size_t size() const;

  private:
    mutable std::mutex m_;
    std::condition_variable_any settled_;
    std::unordered_map<std::string, HandledJob> handled_jobs_;
    std::deque<std::string> handled_order_;
    // Claimed ids and the pairing (forget count) each was claimed in.
    std::unordered_map<std::string, std::uint64_t> in_flight_;
    // Outcomes of claims from before the last forget, kept for their waiters.
    std::unordered_map<std::string, HandledJob> settled_earlier_;
    std::uint64_t pairing_ = 0;
};

// The memory shared by every worker run of this process; never destroyed.
std::shared_ptr<HandledJobs> process_handled_jobs();

}  // namespace bfp
