#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace bfp {

// One print job as the server sends it.
struct WireJob {
    std::string id;
    std::string type;
    std::string format;
    std::string url;
    std::optional<std::string> order_id;
    std::optional<std::string> order_name;
    std::optional<std::string> printer;
    std::optional<std::uint32_t> copies;
    bool operator==(const WireJob&) const = default;
};

// The body of a successful jobs poll.
struct JobsResponse {
    std::vector<WireJob> jobs;
};

// The reply to the printer report.
struct ReportResponse {
    std::optional<std::string> default_printer;
};

// Strict decoders (unknown keys skipped, repeated keys and wrong types fail,
// array form accepted). The error text is the reader's own diagnostic.
Result<JobsResponse, std::string> decode_jobs_response(std::string_view body);
Result<ReportResponse, std::string> decode_report_response(std::string_view body);

// The acknowledgement body: compact, keys "error", "error_code", "status".
std::string ack_body(bool failed, const std::optional<std::string>& error,
                     const std::optional<std::string>& error_code);

}  // namespace bfp
