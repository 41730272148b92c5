/*
 * Builds, sends and reads the agent's server requests. plain_request and bearer_request turn an
 * address into its normal form, or mark the request invalid so HttpClient::send fails it before
 * the transport sees it. fetch_body chains send_request, check_status and take_body. The ApiClient
 * methods join a path to the stored base, then decode the body into a record, replacing any
 * decoding error with decode_failure. Every copy of an ApiClient shares one HttpClient through a
 * shared_ptr.
 */
#include "api/api_client.h"

#include <nlohmann/json.hpp>

#include "api/address_rules.h"
#include "api/path_segment.h"
#include "build_settings.h"
#include "json/record_reader.h"
#include "json/strict_json.h"

namespace bfp {
namespace {

constexpr std::string_view JSON_CONTENT_TYPE = "application/json";

bool starts_with_http_scheme(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// The whole body of a passed reply, or the Network error of its cut-short read.
Result<std::string, ApiError> take_body(http::Response response) {
    if (response.body_error)
        return make_err(ApiError::network(*response.body_error));
    return std::move(response.body);
}

std::string printer_report_body(const std::vector<PrinterInfo>& printers,
                                const std::string& hostname) {
    json::Value list = json::Value::array();
    for (const PrinterInfo& p : printers) {
        json::Value entry = json::Value::object();
        // A printer with no known driver is reported as JSON null, not as an empty text.
        entry["driver"] = p.driver ? json::Value(*p.driver) : json::Value(nullptr);
        entry["is_default"] = p.is_default;
        entry["name"] = p.name;
        list.push_back(std::move(entry));
    }
    json::Value body = json::Value::object();
    body["hostname"] = hostname;
    body["platform"] = build::PLATFORM;
    body["printers"] = std::move(list);
    body["version"] = build::VERSION;
    // Printer names come from the system and may hold bytes that are not UTF-8.
    return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace

http::Request plain_request(std::string method, std::string_view url) {
    http::Request request;
    request.method = std::move(method);
    // On success the request carries the parser's normal text of the address, not the text as
    // given.
    if (auto parsed = address::request_url(url)) {
        request.url = parsed->text();
    } else {
        // The raw text is kept, and the invalid flag makes send fail with a Builder error without
        // contacting any host.
        request.url = std::string(url);
        request.invalid = true;
    }
    return request;
}

void set_json_body(http::Request& request, std::string body) {
    // The header is appended, not replaced, so calling this twice would send two content-type
    // headers.
    request.headers.push_back({"content-type", std::string(JSON_CONTENT_TYPE), false});
    request.body = std::move(body);
}

Result<http::Response, http::Error> HttpClient::send(const http::Request& request,
                                                     std::stop_token stop) const {
    if (request.invalid)
        return make_err(http::Error{http::ErrorKind::Builder, std::nullopt, "request not formed"});
    auto result = transport_->send(request, stop);
    // Any failure that comes back after stop was requested counts as Cancelled, whatever its
    // original kind.
    if (!result && stop.stop_requested()) {
        http::Error e = std::move(result).error();
        e.kind = http::ErrorKind::Cancelled;
        return make_err(std::move(e));
    }
    return result;
}

Result<std::shared_ptr<HttpClient>, ApiError> build_http_client(std::uint64_t total_timeout_secs) {
    http::ClientSettings settings;
    settings.user_agent = std::string(build::USER_AGENT);
    settings.connect_timeout = std::chrono::seconds(10);
    settings.total_timeout =
        std::chrono::seconds(static_cast<std::chrono::seconds::rep>(total_timeout_secs));
    settings.max_redirects = 10;
    auto transport = http::make_transport(settings);
    if (!transport) {
        // The address is cleared because no request exists yet; only the Builder phrase and the
        // transport's description remain.
        http::Error e = std::move(transport).error();
        e.kind = http::ErrorKind::Builder;
        e.url.reset();
        return make_err(ApiError::network(e));
    }
    return std::make_shared<HttpClient>(std::move(transport).value());
}

std::string join_url(std::string_view base, std::string_view path) {
    // An absolute http or https address ignores the base entirely.
    if (starts_with_http_scheme(path))
        return std::string(path);
    std::string out(without_trailing_slashes(base));
    if (!path.starts_with('/'))
        out += '/';
    out += path;
    return out;
}

http::Request bearer_request(std::string method, std::string url, std::string_view token) {
    http::Request request = plain_request(std::move(method), url);
    std::string value = "Bearer " + std::string(token);
    // A token with a line break marks the request invalid, yet the header is still added and
    // flagged sensitive, so it never appears in diagnostic output.
    if (!http::valid_header_value(value))
        request.invalid = true;
    request.headers.push_back({"authorization", std::move(value), true});
    return request;
}

Result<ErrorBody, std::string> decode_error_body(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed)
        return make_err(std::move(parsed).error());
    if (!parsed->is_object())
        return make_err(std::string("invalid type, expected struct ErrorBody"));
    // "error" is the one named key; the reader skips the other keys.
    auto reader = json::RecordReader::open(*parsed, "struct ErrorBody", {"error"});
    if (!reader)
        return make_err(std::move(reader).error());
    auto error = reader->optional_text("error");
    if (!error)
        return make_err(std::move(error).error());
    return ErrorBody{std::move(error).value()};
}

ApiError error_from_response(const http::Response& response) {
    // A 401 never looks at the body, so the user sees the fixed unauthorized text.
    if (response.status == 401)
        return ApiError::unauthorized();
    if (!response.body_error) {
        auto body = decode_error_body(response.body);
        // A body that fails to decode, or holds a null or absent "error", falls through to the
        // generic text.
        if (body && body->error)
            return ApiError::server(response.status, *body->error);
    }
    // Example: a 503 with an HTML page becomes the message "HTTP 503".
    return ApiError::server(response.status, "HTTP " + std::to_string(response.status));
}

Result<http::Response, ApiError> check_status(http::Response response) {
    // 1xx and 3xx replies count as failures here, like 4xx and 5xx.
    if (response.status >= 200 && response.status <= 299)
        return response;
    return make_err(error_from_response(response));
}

Result<http::Response, ApiError> send_request(const HttpClient& client,
                                              const http::Request& request, std::stop_token stop) {
    auto response = client.send(request, std::move(stop));
    if (!response)
        return make_err(ApiError::network(response.error()));
    return std::move(response).value();
}

Result<std::string, ApiError> fetch_body(const HttpClient& http, const http::Request& request,
                                         std::stop_token stop) {
    auto response = send_request(http, request, std::move(stop));
    if (!response)
        return make_err(std::move(response).error());
    // A network failure returns before the status is checked, so its ApiError stays Network.
    auto passed = check_status(std::move(response).value());
    if (!passed)
        return make_err(std::move(passed).error());
    return take_body(std::move(passed).value());
}

ApiError decode_failure() {
    // No address is attached, so the text is only the Decode phrase.
    return ApiError::network(http::Error{http::ErrorKind::Decode, std::nullopt, {}});
}

Result<ApiClient, ApiError> ApiClient::create(std::string_view base, std::string token) {
    auto http = build_http_client(API_CLIENT_TIMEOUT_SECS);
    if (!http)
        return make_err(std::move(http).error());
    return ApiClient(std::string(without_trailing_slashes(base)), std::move(token),
                     std::move(http).value());
}

http::Request ApiClient::authed_request(std::string method, std::string_view path) const {
    return bearer_request(std::move(method), join_url(base_, path), token_);
}

Result<JobsResponse, ApiError> ApiClient::poll_jobs(std::uint64_t wait_secs,
                                                    std::stop_token stop) const {
    // The wait length goes into the query, so the server may hold the reply; stop lets the caller
    // abandon that wait.
    http::Request request =
        authed_request("GET", "/companion/agent/jobs.json?wait=" + std::to_string(wait_secs));
    auto body = fetch_body(*http_, request, std::move(stop));
    if (!body)
        return make_err(std::move(body).error());
    // The decoder's own error text is discarded; the caller only sees decode_failure.
    auto jobs = decode_jobs_response(*body);
    if (!jobs)
        return make_err(decode_failure());
    return std::move(jobs).value();
}

Result<ReportResponse, ApiError> ApiClient::report_printers(
    const std::vector<PrinterInfo>& printers, const std::string& hostname) const {
    http::Request request = authed_request("POST", "/companion/agent/printers.json");
    set_json_body(request, printer_report_body(printers, hostname));
    // This request, download and ack_job pass no stop token, so they cannot be cancelled and end
    // only by reply or timeout.
    auto body = fetch_body(*http_, request);
    if (!body)
        return make_err(std::move(body).error());
    auto report = decode_report_response(*body);
    if (!report)
        return make_err(decode_failure());
    return std::move(report).value();
}

Result<std::string, ApiError> ApiClient::download(std::string_view url) const {
    // The joined address is built first, but url_is_on_api_base still judges the url as given.
    std::string address = join_url(base_, url);
    http::Request request = url_is_on_api_base(base_, url)
                                ? bearer_request("GET", std::move(address), token_)
                                : plain_request("GET", address);
    // Only the 2xx limit is raised to the document limit; error replies keep the default limit.
    request.body_limit = build::DOCUMENT_LIMIT;
    return fetch_body(*http_, request);
}

std::string ack_path(std::string_view job_id) {
    return "/companion/agent/jobs/" + path_segment(job_id) + "/ack.json";
}

Result<void, ApiError> ack_job(const ApiClient& client, std::string_view job_id, bool failed,
                               const std::optional<std::string>& error,
                               const std::optional<std::string>& error_code) {
    http::Request request = client.authed_request("POST", ack_path(job_id));
    set_json_body(request, ack_body(failed, error, error_code));
    // Only the status matters here; the body of an accepted acknowledgement is never read or
    // decoded.
    auto response = send_request(client.http(), request);
    if (!response)
        return make_err(std::move(response).error());
    auto passed = check_status(std::move(response).value());
    if (!passed)
        return make_err(std::move(passed).error());
    return {};
}

bool url_is_on_api_base(std::string_view base, std::string_view url) {
    // A relative url will be joined to the base, so it always counts as on the base.
    if (!starts_with_http_scheme(url))
        return true;
    std::string_view trimmed = without_trailing_slashes(base);
    if (!url.starts_with(trimmed))
        return false;
    std::string_view rest = url.substr(trimmed.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

}  // namespace bfp
