#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.h"
#include "api/http_transport.h"
#include "jobs/wire.h"
#include "printing/printer_backend.h"
#include "util/result.h"

namespace bfp {

inline constexpr std::uint64_t API_CLIENT_TIMEOUT_SECS = 45;

// An HTTP client built with the agent's settings; shared by every request of
// its owner so connections are reused.
class HttpClient {
  public:
    explicit HttpClient(std::unique_ptr<http::Transport> transport)
        : transport_(std::move(transport)) {}

    // Fails requests marked invalid with a builder error; maps a cancelled
    // exchange to ErrorKind::Cancelled.
    Result<http::Response, http::Error> send(const http::Request& request,
                                             std::stop_token stop = {}) const;

  private:
    std::unique_ptr<http::Transport> transport_;
};

// User agent "bramblefield-print-agent/0.1.1", connect limit 10 s, the given
// total limit.
Result<std::shared_ptr<HttpClient>, ApiError> build_http_client(std::uint64_t total_timeout_secs);

std::string join_url(std::string_view base, std::string_view path);

// A request on url without credentials; marked invalid when the address is
// not absolute with a host.
http::Request plain_request(std::string method, std::string_view url);

// Sets the body and the JSON content type "application/json".
void set_json_body(http::Request& request, std::string body);

// A request on url with a Bearer header; marked invalid when the address is
// not absolute with a host or the token cannot stand in a header value.
http::Request bearer_request(std::string method, std::string url, std::string_view token);

// The body of a failed reply: the server's message, when it sent one.
struct ErrorBody {
    std::optional<std::string> error;
};
// A JSON object whose "error" is a text, null or absent; other keys skipped.
Result<ErrorBody, std::string> decode_error_body(std::string_view body);

// 2xx passes the reply through; anything else becomes error_from_response.
Result<http::Response, ApiError> check_status(http::Response response);
ApiError error_from_response(const http::Response& response);

// Sends a request and maps a failure to ApiError::Network.
Result<http::Response, ApiError> send_request(const HttpClient& client,
                                              const http::Request& request,
                                              std::stop_token stop = {});

// Send, pass through check_status, read the whole body.
Result<std::string, ApiError> fetch_body(const HttpClient& http, const http::Request& request,
                                         std::stop_token stop = {});

// ApiError::Network with the decoding phrase "error decoding response body":
// a reply that passed but is not the record expected.
ApiError decode_failure();

class ApiClient {
  public:
    // Removes every trailing "/" from base; fails only when the HTTP client
    // cannot be built.
    static Result<ApiClient, ApiError> create(std::string_view base, std::string token);

    const std::string& base() const { return base_; }
    const HttpClient& http() const { return *http_; }

    http::Request authed_request(std::string method, std::string_view path) const;

    Result<JobsResponse, ApiError> poll_jobs(std::uint64_t wait_secs, std::stop_token stop) const;
    Result<ReportResponse, ApiError> report_printers(const std::vector<PrinterInfo>& printers,
                                                     const std::string& hostname) const;
    Result<std::string, ApiError> download(std::string_view url) const;

  private:
    ApiClient(std::string base, std::string token, std::shared_ptr<HttpClient> http)
        : base_(std::move(base)), token_(std::move(token)), http_(std::move(http)) {}

    std::string base_;
    std::string token_;
    std::shared_ptr<HttpClient> http_;
};

// POST "/companion/agent/jobs/{id}/ack.json" with the acknowledgement body.
Result<void, ApiError> ack_job(const ApiClient& client, std::string_view job_id, bool failed,
                               const std::optional<std::string>& error,
                               const std::optional<std::string>& error_code);

// The acknowledgement path of a job; the id is one path segment
// (path_segment), so that no id can address another endpoint.
std::string ack_path(std::string_view job_id);

// Whether the device token goes with a download of url.
bool url_is_on_api_base(std::string_view base, std::string_view url);

}  // namespace bfp
