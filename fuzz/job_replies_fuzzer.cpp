// The server's replies to the job worker: the jobs poll, the printer report
// and the error body of a failed reply.
#include "api/api_client.h"
#include "fuzz_input.h"
#include "jobs/job_loop.h"
#include "jobs/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = bfp::fuzz::text(data, size);
    if (auto jobs = bfp::decode_jobs_response(body)) {
        for (const auto& job : jobs->jobs) {
            // What the job handling derives from a job before printing it.
            (void)bfp::job_document_name(job);
            (void)bfp::url_is_on_api_base("https://shop.example", job.url);
            (void)bfp::join_url("https://shop.example/", job.url);
        }
    }
    (void)bfp::decode_report_response(body);
    (void)bfp::decode_error_body(body);
    return 0;
}
