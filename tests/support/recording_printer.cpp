/*
 * Stands in for a real printer. print_pdf and print_raw both go through record, which stores each
 * print under one mutex and signals waiters. It then blocks for as long as prints are held, and
 * after that returns the scripted outcome. Tests can call hold_prints, then wait_for_prints, then
 * release_prints to catch a print partway through. The setters change what later calls return.
 */
#include "support/recording_printer.h"

#include <stdexcept>

namespace bfp::test {

Result<std::vector<PrinterInfo>, PrintError> RecordingPrinter::list_printers() {
    std::lock_guard lock(m_);
    ++list_calls_;
    if (list_error_)
        return make_err(*list_error_);
    // The result is built from the member, so a later set_printers does not change an answer
    // already given.
    return printers_;
}

Result<void, PrintError> RecordingPrinter::print_pdf(std::span<const std::uint8_t> document,
                                                     const PrintOptions& options) {
    return record("pdf", document, options);
}

Result<void, PrintError> RecordingPrinter::print_raw(std::span<const std::uint8_t> document,
                                                     const PrintOptions& options) {
    return record("raw", document, options);
}

Result<void, PrintError> RecordingPrinter::record(std::string kind,
                                                  std::span<const std::uint8_t> document,
                                                  const PrintOptions& options) {
    std::unique_lock lock(m_);
    // Recorded and signalled before the hold, so wait_for_prints counts a print as started even
    // while it waits to be released.
    prints_.push_back({std::move(kind), std::string(document.begin(), document.end()), options});
    cv_.notify_all();
    // Waits with the lock released; the notify_all in release_prints wakes it. The throw and the
    // scripted error both come after the record, so a failing print is still listed.
    cv_.wait(lock, [&] { return !held_; });
    if (throw_on_print_)
        throw std::runtime_error("printer driver crashed");
    if (print_error_)
        return make_err(*print_error_);
    return {};
}

void RecordingPrinter::hold_prints() {
    std::lock_guard lock(m_);
    held_ = true;
}

void RecordingPrinter::release_prints() {
    std::lock_guard lock(m_);
    held_ = false;
    cv_.notify_all();
}

bool RecordingPrinter::wait_for_prints(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    // Counts prints started, not finished; true at once when n is zero or is already reached.
    return cv_.wait_for(lock, timeout, [&] { return prints_.size() >= n; });
}

void RecordingPrinter::set_printers(std::vector<PrinterInfo> printers) {
    std::lock_guard lock(m_);
    printers_ = std::move(printers);
}

void RecordingPrinter::fail_listing(std::optional<PrintError> error) {
    std::lock_guard lock(m_);
    list_error_ = std::move(error);
}

void RecordingPrinter::fail_prints(std::optional<PrintError> error) {
    std::lock_guard lock(m_);
    print_error_ = std::move(error);
}

void RecordingPrinter::throw_on_print(bool enabled) {
    std::lock_guard lock(m_);
    throw_on_print_ = enabled;
}

std::vector<RecordingPrinter::Print> RecordingPrinter::prints() const {
    std::lock_guard lock(m_);
    // Copied under the lock, so callers can read the list while other threads keep printing.
    return prints_;
}

int RecordingPrinter::list_calls() const {
    std::lock_guard lock(m_);
    return list_calls_;
}

}  // namespace bfp::test
