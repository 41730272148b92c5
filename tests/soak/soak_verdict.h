#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "soak_service.h"

namespace bfp::test {

// A soak run's captured jobs in the given capture queues, by job id; the run's
// jobs are those whose capture file names hold prefix (job-<cups id>-<title>.prn).
using SoakCaptures = std::map<std::string, std::vector<std::filesystem::path>>;
SoakCaptures soak_captures(const std::string& prefix, const std::vector<std::string>& queues);
std::size_t count_soak_captures(const std::string& prefix, const std::vector<std::string>& queues);
void remove_soak_captures(const std::string& prefix, const std::vector<std::string>& queues);

// How many printed jobs the service's records say must come out of the printer.
std::size_t expected_soak_captures(const std::vector<SoakJobRecord>& records);

struct SoakVerdict {
    std::size_t doubles = 0, lost = 0, false_printed = 0, wrong_outcome = 0, failed_docs = 0;
    std::size_t faults() const { return doubles + lost + false_printed + wrong_outcome; }
};

// Every job printed once per pairing that fetched it, fetched once per
// pairing, acknowledged with its true outcome and never "printed" when it was
// not; a raw label names the pairing whose download it printed, once per copy.
// Each fault is also reported as a test failure naming the job.
SoakVerdict judge_soak(const SoakService& soak, const std::vector<SoakJobRecord>& records,
                       const SoakCaptures& printed);

}  // namespace bfp::test
