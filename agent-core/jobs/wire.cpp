/*
 * Decodes the server's jobs and report replies into WireJob, JobsResponse and ReportResponse, and
 * builds the acknowledgement body. Each reply goes through parse_strict first. RecordReader then
 * checks each record against its listed keys and reads the typed fields, and the first failing
 * step's message becomes the error.
 */
#include "jobs/wire.h"

#include <nlohmann/json.hpp>

#include "json/record_reader.h"
#include "json/strict_json.h"

namespace bfp {
namespace {

// Moves a field's value out of its read result, or leaves the error in `error`.
template <class T>
bool take(Result<T, std::string> read, T& out, std::string& error) {
    if (!read) {
        error = std::move(read).error();
        return false;
    }
    out = std::move(read).value();
    return true;
}

// The fields are read in order and the chain stops at the first failure, so only that field's
// message is returned.
Result<WireJob, std::string> decode_job(const json::Value& value) {
    auto opened = json::RecordReader::open(
        value, "struct WireJob",
        {"id", "type", "format", "url", "order_id", "order_name", "printer", "copies"});
    if (!opened)
        return make_err(std::move(opened).error());
    const json::RecordReader& r = *opened;
    WireJob job;
    std::string error;
    if (!take(r.text("id"), job.id, error) || !take(r.text("type"), job.type, error) ||
        !take(r.text("format"), job.format, error) || !take(r.text("url"), job.url, error) ||
        !take(r.optional_text("order_id"), job.order_id, error) ||
        !take(r.optional_text("order_name"), job.order_name, error) ||
        !take(r.optional_text("printer"), job.printer, error) ||
        !take(r.optional_u32("copies"), job.copies, error)) {
        return make_err(std::move(error));
    }
    return job;
}

}  // namespace

Result<JobsResponse, std::string> decode_jobs_response(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed)
        return make_err(std::move(parsed).error());
    auto opened = json::RecordReader::open(*parsed, "struct JobsResponse", {"jobs"});
    if (!opened)
        return make_err(std::move(opened).error());
    // jobs is read by hand rather than as a typed field, so its presence and its array type are
    // checked here, each with its own message.
    const json::Value* jobs = opened->find("jobs");
    if (!jobs)
        return make_err(std::string("missing field `jobs`"));
    if (!jobs->is_array())
        return make_err(std::string("invalid type for `jobs`, expected a sequence"));
    JobsResponse response;
    // Sized from the array, so the pushes below never reallocate.
    response.jobs.reserve(jobs->size());
    // One bad job fails the whole reply, and none of its jobs are returned.
    for (const json::Value& element : *jobs) {
        auto job = decode_job(element);
        if (!job)
            return make_err(std::move(job).error());
        response.jobs.push_back(std::move(job).value());
    }
    return response;
}

Result<ReportResponse, std::string> decode_report_response(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed)
        return make_err(std::move(parsed).error());
    auto opened = json::RecordReader::open(*parsed, "struct ReportResponse", {"default_printer"});
    if (!opened)
        return make_err(std::move(opened).error());
    auto printer = opened->optional_text("default_printer");
    // A failed read of default_printer fails the whole report reply.
    if (!printer)
        return make_err(std::move(printer).error());
    return ReportResponse{std::move(printer).value()};
}

std::string ack_body(bool failed, const std::optional<std::string>& error,
                     const std::optional<std::string>& error_code) {
    // All three keys are always written, with an absent error or code as null. For example, a
    // success gives {"error":null,"error_code":null,"status":"printed"}.
    json::Value body = json::Value::object();
    body["error"] = error ? json::Value(*error) : json::Value(nullptr);
    body["error_code"] = error_code ? json::Value(*error_code) : json::Value(nullptr);
    body["status"] = failed ? "error" : "printed";
    // A failure text may quote a printer name that is not valid UTF-8; replace
    // such bytes rather than fail the acknowledgement.
    return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace bfp
