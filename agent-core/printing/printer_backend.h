#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace bfp {

struct PrinterInfo {
    std::string name;
    std::optional<std::string> driver;
    bool is_default = false;
    bool operator==(const PrinterInfo&) const = default;
};

struct PrintOptions {
    std::string document_name;
    // None means the system's default printer.
    std::optional<std::string> printer;
    // 0 is treated as 1; the backend sets no upper limit.
    std::uint32_t copies = 1;
};

struct PrintError {
    enum class Kind { PrinterNotFound, NoPrinterAvailable, UnsupportedFormat, InvalidDocument, PrintFailed };

    Kind kind = Kind::PrintFailed;
    // PrinterNotFound: the name; UnsupportedFormat: the format;
    // InvalidDocument and PrintFailed: the message.
    std::string detail;

    static PrintError printer_not_found(std::string name) { return {Kind::PrinterNotFound, std::move(name)}; }
    static PrintError no_printer_available() { return {Kind::NoPrinterAvailable, {}}; }
    static PrintError unsupported_format(std::string format) { return {Kind::UnsupportedFormat, std::move(format)}; }
    static PrintError invalid_document(std::string message) { return {Kind::InvalidDocument, std::move(message)}; }
    static PrintError print_failed(std::string message) { return {Kind::PrintFailed, std::move(message)}; }

    // "printer not found: {}", "no printer available", ...
    std::string display() const;
    // "printer_not_found", "no_printer", "unsupported_format", "invalid_document", "print_failed"
    const char* job_error_code() const;
    bool operator==(const PrintError&) const = default;
};

// Everything printed goes through this interface. Implementations are shared
// between threads and must be safe to call concurrently; callers run them on
// blocking threads only.
class PrinterBackend {
public:
    virtual ~PrinterBackend() = default;
    virtual Result<std::vector<PrinterInfo>, PrintError> list_printers() = 0;
    virtual Result<void, PrintError> print_pdf(std::span<const std::uint8_t> document, const PrintOptions& options) = 0;
    virtual Result<void, PrintError> print_raw(std::span<const std::uint8_t> document, const PrintOptions& options) = 0;
};

}  // namespace bfp
