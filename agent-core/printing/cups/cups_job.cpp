#include "printing/cups/cups_job.h"

#include <cups/cups.h>

#include <algorithm>

namespace bfp {
namespace {

PrintError cups_failed(const std::string& what) {
    return PrintError::print_failed(what + ": " + ::cupsLastErrorString());
}

// A created job that is cancelled unless its document was finished.
class CupsJob {
  public:
    CupsJob(std::string printer, int id) : printer_(std::move(printer)), id_(id) {}
    CupsJob(const CupsJob&) = delete;
    CupsJob& operator=(const CupsJob&) = delete;
    ~CupsJob() {
        if (id_ != 0)
            ::cupsCancelJob2(CUPS_HTTP_DEFAULT, printer_.c_str(), id_, 0);
    }
    void finished() { id_ = 0; }

  private:
    std::string printer_;
    int id_;
};

class CupsOptions {
  public:
    explicit CupsOptions(std::span<const CupsJobOption> options) {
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

Result<void, PrintError> submit_cups_job(const std::string& printer, const std::string& title,
                                         const char* format, std::span<const std::uint8_t> data,
                                         std::uint32_t repeat,
                                         std::span<const CupsJobOption> job_options) {
    const CupsOptions options(job_options);
    const int id = ::cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), title.c_str(),
                                   options.count(), options.get());
    if (id == 0)
        return make_err(cups_failed("cupsCreateJob failed"));
    CupsJob job(printer, id);
    if (::cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), id, title.c_str(), format, 1) !=
        HTTP_STATUS_CONTINUE) {
        return make_err(cups_failed("cupsStartDocument failed"));
    }
    constexpr std::size_t portion = 64 * 1024;
    for (std::uint32_t copy = 0; copy < repeat; ++copy) {
        for (std::size_t at = 0; at < data.size(); at += portion) {
            const std::size_t n = std::min(portion, data.size() - at);
            if (::cupsWriteRequestData(CUPS_HTTP_DEFAULT,
                                       reinterpret_cast<const char*>(data.data() + at),
                                       n) != HTTP_STATUS_CONTINUE) {
                ::cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());
                return make_err(cups_failed("cupsWriteRequestData failed"));
            }
        }
    }
    if (::cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str()) != IPP_STATUS_OK) {
        return make_err(cups_failed("cupsFinishDocument failed"));
    }
    job.finished();
    return {};
}

}  // namespace bfp
