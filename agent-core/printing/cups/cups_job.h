#pragma once

#include <cups/http.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "printing/printer_backend.h"

namespace bfp {

// One job option as `lp -o name=value` takes it.
struct CupsJobOption {
    const char* name;
    const char* value;
};

// A CUPS job whose one document is being written: data goes to the scheduler
// as it is written, and a job that is not finished is cancelled, so a cut
// stream does not print. The document travels on a connection of the job's
// own, so the cancel can be sent while the document is still open.
class CupsDocumentJob {
  public:
    // Creates the job and starts its document in the given format
    // (CUPS_FORMAT_RAW, CUPS_FORMAT_PDF) with the given job options.
    static Result<CupsDocumentJob, PrintError> start(const std::string& printer,
                                                     const std::string& title, const char* format,
                                                     std::span<const CupsJobOption> job_options);

    CupsDocumentJob(CupsDocumentJob&& other) noexcept;
    CupsDocumentJob& operator=(CupsDocumentJob&&) = delete;
    CupsDocumentJob(const CupsDocumentJob&) = delete;
    CupsDocumentJob& operator=(const CupsDocumentJob&) = delete;
    ~CupsDocumentJob();

    Result<void, PrintError> write(std::span<const std::uint8_t> data);
    // Ends the document; the job then prints.
    Result<void, PrintError> finish();

  private:
    struct HttpClose {
        void operator()(http_t* http) const;
    };
    using Connection = std::unique_ptr<http_t, HttpClose>;

    CupsDocumentJob(Connection http, std::string printer, int id)
        : http_(std::move(http)), printer_(std::move(printer)), id_(id) {}

    Connection http_;
    std::string printer_;
    int id_ = 0;  // 0 once finished or moved from
};

// Submits one CUPS job of one document: `data` written `repeat` times in the
// given format with the given job options.
Result<void, PrintError> submit_cups_job(const std::string& printer, const std::string& title,
                                         const char* format, std::span<const std::uint8_t> data,
                                         std::uint32_t repeat,
                                         std::span<const CupsJobOption> job_options = {});

}  // namespace bfp
