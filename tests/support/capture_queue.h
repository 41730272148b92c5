#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_folder.h"  // read_file

namespace bfp::test {

// The CUPS capture queues that scripts/lib/cups.sh sets up: every job a queue
// receives lands as a file in its folder, named after the job's title.
inline constexpr const char* LABEL_QUEUE = "bfp-label";    // raw
inline constexpr const char* OFFICE_QUEUE = "bfp-office";  // PostScript, the default

std::filesystem::path capture_folder(std::string_view queue);

// A document name no other test run uses, so a test finds its own job.
std::string unique_title(std::string_view what);

// Waits for the job titled `title` to arrive in the queue's folder; none when
// it did not arrive in time.
std::optional<std::filesystem::path> wait_for_capture(
    std::string_view queue, std::string_view title,
    std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace bfp::test
