/*
 * Streams print data into one CUPS job of one document. start opens a connection of its own,
 * creates the job and opens the document; write sends bytes in 64 KiB pieces; finish closes the
 * document, and the calls must come in that order. A job destroyed with a nonzero id is cancelled
 * over the default connection before its own connection closes.
 */
#include "printing/cups/cups_job.h"

#include <cups/cups.h>

#include <algorithm>
#include <string>
#include <utility>

namespace bfp {
namespace {

// Reads CUPS's last error text, so it must run right after the failing call and before any other
// CUPS call replaces that text.
PrintError cups_failed(const std::string& what) {
    return PrintError::print_failed(what + ": " + ::cupsLastErrorString());
}

class CupsOptions {
  public:
    explicit CupsOptions(std::span<const CupsJobOption> options) {
        // cupsAddOption may reallocate the array and returns the new count; a repeated name
        // replaces the earlier value instead of adding an entry.
        for (const CupsJobOption& o : options)
            count_ = ::cupsAddOption(o.name, o.value, count_, &options_);
    }
    CupsOptions(const CupsOptions&) = delete;
    CupsOptions& operator=(const CupsOptions&) = delete;
    ~CupsOptions() { ::cupsFreeOptions(count_, options_); }
    int count() const { return count_; }
    cups_option_t* get() const { return options_; }

  private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

}  // namespace

void CupsDocumentJob::HttpClose::operator()(http_t* http) const {
    ::httpClose(http);
}

Result<CupsDocumentJob, PrintError> CupsDocumentJob::start(
    const std::string& printer, const std::string& title, const char* format,
    std::span<const CupsJobOption> job_options) {
    // A connection of its own instead of CUPS_HTTP_DEFAULT, blocking with a 30000 ms timeout, so
    // cancels can use the default connection meanwhile.
    Connection http(::httpConnect2(::cupsServer(), ::ippPort(), nullptr, AF_UNSPEC,
                                   ::cupsEncryption(), 1, 30000, nullptr));
    if (!http)
        return make_err(PrintError::print_failed(
            std::string("no connection to the CUPS scheduler at ") + ::cupsServer()));
    const CupsOptions options(job_options);
    const int id =
        ::cupsCreateJob(http.get(), printer.c_str(), title.c_str(), options.count(), options.get());
    // Zero is the failed job id from CUPS, the same value id_ uses for nothing left to cancel.
    if (id == 0)
        return make_err(cups_failed("cupsCreateJob failed"));
    if (::cupsStartDocument(http.get(), printer.c_str(), id, title.c_str(), format, 1) !=
        HTTP_STATUS_CONTINUE) {
        // Taken before the cancel so the message reports this failure; the created job is
        // cancelled so it does not stay queued without a document.
        const PrintError failed = cups_failed("cupsStartDocument failed");
        ::cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), id, 0);
        return make_err(failed);
    }
    return CupsDocumentJob(std::move(http), printer, id);
}

// The source is left with id 0, so only the new owner's destructor cancels.
CupsDocumentJob::CupsDocumentJob(CupsDocumentJob&& other) noexcept
    : http_(std::move(other.http_)),
      printer_(std::move(other.printer_)),
      id_(std::exchange(other.id_, 0)) {}

CupsDocumentJob::~CupsDocumentJob() {
    if (id_ == 0)
        return;
    // Cancelled on another connection while the document is still open: a
    // finished document can start printing before a cancel arrives. Closing
    // the job's connection then cuts the document, so even a refused cancel
    // leaves nothing to print.
    ::cupsCancelJob2(CUPS_HTTP_DEFAULT, printer_.c_str(), id_, 0);
    http_.reset();
}

Result<void, PrintError> CupsDocumentJob::write(std::span<const std::uint8_t> data) {
    constexpr std::size_t portion = 64 * 1024;
    // For 150000 bytes the pieces are 65536, 65536 and 18928; an empty span sends nothing and
    // succeeds.
    for (std::size_t at = 0; at < data.size(); at += portion) {
        const std::size_t n = std::min(portion, data.size() - at);
        if (::cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(data.data() + at),
                                   n) != HTTP_STATUS_CONTINUE) {
            return make_err(cups_failed("cupsWriteRequestData failed"));
        }
    }
    return {};
}

Result<void, PrintError> CupsDocumentJob::finish() {
    // Cleared first so the destructor never cancels this job again; on failure it is cancelled
    // here with the saved id.
    const int id = std::exchange(id_, 0);
    if (::cupsFinishDocument(http_.get(), printer_.c_str()) != IPP_STATUS_OK) {
        const PrintError failed = cups_failed("cupsFinishDocument failed");
        ::cupsCancelJob2(CUPS_HTTP_DEFAULT, printer_.c_str(), id, 0);
        return make_err(failed);
    }
    return {};
}

Result<void, PrintError> submit_cups_job(const std::string& printer, const std::string& title,
                                         const char* format, std::span<const std::uint8_t> data,
                                         std::uint32_t repeat,
                                         std::span<const CupsJobOption> job_options) {
    auto job = CupsDocumentJob::start(printer, title, format, job_options);
    if (!job)
        return make_err(std::move(job).error());
    // A repeat of 0 finishes an empty document; on a write failure the early return lets the
    // destructor cancel the unfinished job.
    for (std::uint32_t copy = 0; copy < repeat; ++copy) {
        if (auto written = job->write(data); !written)
            return written;
    }
    return job->finish();
}

}  // namespace bfp
