#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

    std::optional<HandledJob> find(const std::string& id) const;
    std::size_t size() const;

  private:
    mutable std::mutex m_;
    std::condition_variable_any settled_;
    std::unordered_map<std::string, HandledJob> handled_jobs_;
    std::deque<std::string> handled_order_;
    std::unordered_set<std::string> in_flight_;
};

// The memory shared by every worker run of this process.
std::shared_ptr<HandledJobs> process_handled_jobs();

}  // namespace bfp
