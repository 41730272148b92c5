#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printing/printer_backend.h"

namespace bfp::test {

// A printer backend that records every print and answers with scripted results.
class RecordingPrinter final : public PrinterBackend {
  public:
    struct Print {
        std::string kind;  // "pdf" or "raw"
        std::string document;
        PrintOptions options;
    };

    Result<std::vector<PrinterInfo>, PrintError> list_printers() override;
    Result<void, PrintError> print_pdf(std::span<const std::uint8_t> document,
                                       const PrintOptions& options) override;
    Result<void, PrintError> print_raw(std::span<const std::uint8_t> document,
                                       const PrintOptions& options) override;

    void set_printers(std::vector<PrinterInfo> printers);
    void fail_listing(std::optional<PrintError> error);
    // The result of the next prints; none means success.
    void fail_prints(std::optional<PrintError> error);
    // Makes the next prints throw, as a fault inside the backend would.
    void throw_on_print(bool enabled);

    // While held, prints wait inside the backend until released.
    void hold_prints();
    void release_prints();
    // Waits until n prints have started; false on timeout.
    bool wait_for_prints(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::vector<Print> prints() const;
    int list_calls() const;

  private:
    Result<void, PrintError> record(std::string kind, std::span<const std::uint8_t> document,
                                    const PrintOptions& options);

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool held_ = false;
    std::vector<PrinterInfo> printers_;
    std::optional<PrintError> list_error_;
    std::optional<PrintError> print_error_;
    bool throw_on_print_ = false;
    std::vector<Print> prints_;
    int list_calls_ = 0;
};

}  // namespace bfp::test
