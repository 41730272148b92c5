#pragma once

#include <filesystem>
#include <string>

namespace bfp::bench {

// The bare spooler hand-off the agent's print is compared with: one file
// given to the queue as a raw job, nothing listed first. False on failure.
bool hand_off_file(const std::string& queue, const std::filesystem::path& file,
                   const std::string& title);

}  // namespace bfp::bench
