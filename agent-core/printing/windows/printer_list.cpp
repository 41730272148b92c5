/*
 * Lists the spooler's local and connected printers, finds the default printer and picks the
 * printer for a job. Each successful listing is remembered, so require_listed can check a job's
 * printer name against it and list again on a miss.
 */
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_system_error.h"
#include "printing/windows/windows_printer.h"

namespace bfp {

// The binder is kept by pointer, so it must outlive this printer; by default it is the
// process-wide one.
WindowsPrinter::WindowsPrinter(std::optional<std::filesystem::path> pdfium_folder,
                               Win32PrintingApi api, pdfium::PdfiumBinder& binder,
                               std::uint64_t kept_pages_budget)
    : pdfium_folder_(std::move(pdfium_folder)),
      api_(api),
      binder_(&binder),
      kept_pages_budget_(kept_pages_budget) {}

Result<std::vector<PrinterInfo>, PrintError> WindowsPrinter::list_printers() {
    auto printers = enumerate_printers();
    // A failed enumeration keeps the previous listing.
    if (printers)
        listed_.remember(*printers);
    return printers;
}

Result<std::vector<PrinterInfo>, PrintError> WindowsPrinter::enumerate_printers() const {
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    // Fails for want of a buffer; only the size counts. A size query that
    // fails otherwise (no spooler) reports 0 and gives an empty list.
    api_.EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned);
    if (needed == 0)
        return std::vector<PrinterInfo>{};

    // PRINTER_INFO_2W records with their strings behind them; kept aligned.
    std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t),
                                      0);
    // needed is rounded up to whole 8-byte words, e.g. 13 bytes gives two words, so the records
    // start aligned.
    auto* bytes = reinterpret_cast<BYTE*>(buffer.data());
    // A printer added between the two calls can make the buffer too small; that failure is
    // reported, not retried.
    if (!api_.EnumPrintersW(flags, nullptr, 2, bytes, needed, &needed, &returned)) {
        return make_err(
            PrintError::print_failed("EnumPrinters failed: " + last_system_error().display()));
    }

    const std::optional<std::string> default_printer = windows_default_printer();
    const auto* records = reinterpret_cast<const PRINTER_INFO_2W*>(bytes);
    std::vector<PrinterInfo> printers;
    for (DWORD i = 0; i < returned; ++i) {
        const PRINTER_INFO_2W& record = records[i];
        // Records without a name, or whose name the strict conversion refuses, are skipped rather
        // than failing the listing.
        if (record.pPrinterName == nullptr)
            continue;
        std::optional<std::string> name = win::narrow_strict(record.pPrinterName);
        if (!name)
            continue;
        PrinterInfo info;
        info.name = std::move(*name);
        if (record.pDriverName != nullptr)
            info.driver = win::narrow_strict(record.pDriverName);
        info.is_default = default_printer && *default_printer == info.name;
        printers.push_back(std::move(info));
    }
    return printers;
}

std::optional<std::string> WindowsPrinter::windows_default_printer() const {
    DWORD size = 0;
    // The first call only asks for the buffer size in wide characters, terminator included.
    api_.GetDefaultPrinterW(nullptr, &size);
    if (size == 0)
        return std::nullopt;
    std::vector<wchar_t> buffer(size, L'\0');
    if (!api_.GetDefaultPrinterW(buffer.data(), &size))
        return std::nullopt;
    // until_zero stops at the terminator, so it does not end up in the name.
    return win::narrow(win::until_zero(buffer.data(), buffer.size()));
}

Result<std::string, PrintError> WindowsPrinter::chosen_printer(const PrintOptions& options) const {
    // An explicit name is returned as given; whether it is listed is checked later, in
    // require_listed.
    if (options.printer)
        return *options.printer;
    if (auto name = windows_default_printer())
        return std::move(*name);
    return make_err(PrintError::no_printer_available());
}

Result<void, PrintError> WindowsPrinter::require_listed(const std::string& name) {
    // list_printers serves as the refresh, so a miss also updates listed_ for later checks.
    return listed_.require(name, [this] { return list_printers(); });
}

}  // namespace bfp
