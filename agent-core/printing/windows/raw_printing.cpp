/*
 * Sends a document to the spooler unchanged. The printer name is checked against the listing, the
 * printer opened, a document started with the first datatype the spooler accepts, and each copy
 * written as one page. The printer handle and the started document are owned by RAII objects, so
 * any failure after StartDocPrinter aborts the job and the handle is closed on every return after
 * OpenPrinterW succeeds.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_system_error.h"
#include "printing/windows/win32_handles.h"
#include "printing/windows/windows_printer.h"

namespace bfp {
namespace {

// Tried in order until the spooler accepts one: XPS drivers refuse "RAW" but
// pass "XPS_PASS" through untouched.
constexpr const char* RAW_DATATYPES[] = {"RAW", "XPS_PASS"};

// One WritePrinter call takes a 32-bit count; larger documents go in portions.
constexpr std::size_t MAX_WRITE = 1u << 30;

Result<void, PrintError> write_all(const Win32PrintingApi& api, HANDLE printer,
                                   std::span<const std::uint8_t> document) {
    std::size_t written = 0;
    // Each pass sends at most MAX_WRITE bytes, which fits a DWORD: a 3 GiB document takes at least
    // three calls, more if the spooler accepts less than offered.
    while (written < document.size()) {
        const auto portion = static_cast<DWORD>(std::min(document.size() - written, MAX_WRITE));
        DWORD done = 0;
        // WritePrinter does not write through its buffer pointer.
        void* from = const_cast<std::uint8_t*>(document.data() + written);
        if (!api.WritePrinter(printer, from, portion, &done)) {
            return make_err(
                PrintError::print_failed("WritePrinter failed: " + last_system_error().display()));
        }
        // Without this check, a call that succeeds but accepts nothing would loop forever.
        if (done == 0)
            return make_err(PrintError::print_failed("WritePrinter made no progress"));
        // Clamped so that a reported count above the portion cannot push written past the
        // document's end.
        written += std::min<std::size_t>(done, portion);
    }
    return {};
}

// Every copy is one spooler page that carries the whole document.
Result<void, PrintError> write_copies(const Win32PrintingApi& api, HANDLE printer,
                                      std::span<const std::uint8_t> document,
                                      std::uint32_t copies) {
    for (std::uint32_t copy = 0; copy < copies; ++copy) {
        if (!api.StartPagePrinter(printer)) {
            return make_err(PrintError::print_failed("StartPagePrinter failed: " +
                                                     last_system_error().display()));
        }
        if (auto written = write_all(api, printer, document); !written)
            return written;
        // EndPagePrinter's result is ignored.
        api.EndPagePrinter(printer);
    }
    return {};
}

}  // namespace

Result<void, PrintError> WindowsPrinter::print_raw(std::span<const std::uint8_t> document,
                                                   const PrintOptions& options) {
    auto printer_name = chosen_printer(options);
    if (!printer_name)
        return make_err(std::move(printer_name).error());
    const std::uint32_t copies = std::max<std::uint32_t>(options.copies, 1);
    // Checked before OpenPrinterW, so an unlisted name, such as a UNC path, is never opened.
    if (auto listed = require_listed(*printer_name); !listed)
        return listed;

    std::wstring wide_name = win::to_wide(*printer_name);
    HANDLE raw_handle = nullptr;
    // OpenPrinterW and DOC_INFO_1W take non-const wide pointers, hence data() on local copies.
    if (!api_.OpenPrinterW(wide_name.data(), &raw_handle, nullptr)) {
        return make_err(PrintError::printer_not_found(*printer_name));
    }
    const unique_printer printer(raw_handle, PrinterCloser{&api_});

    std::wstring document_name = win::to_wide(options.document_name);
    std::vector<std::string> refusals;
    bool started = false;
    for (const char* datatype : RAW_DATATYPES) {
        std::wstring wide_type = win::to_wide(datatype);
        DOC_INFO_1W info{document_name.data(), nullptr, wide_type.data()};
        // A nonzero job id means the datatype was accepted; after a refusal the error is captured
        // at once, before the next try can change it.
        if (api_.StartDocPrinterW(printer.get(), 1, reinterpret_cast<BYTE*>(&info)) != 0) {
            started = true;
            break;
        }
        refusals.push_back(std::string(datatype) + ": " + last_system_error().record());
    }
    if (!started) {
        std::string joined;
        for (const std::string& refusal : refusals)
            joined += (joined.empty() ? "" : "; ") + refusal;
        return make_err(PrintError::print_failed("StartDocPrinter failed — " + joined));
    }

    // Created only after StartDocPrinter succeeded and declared after printer, so on failure
    // AbortPrinter runs before the handle is closed.
    RawSpoolDocument spool(api_, printer.get());
    if (auto written = write_copies(api_, printer.get(), document, copies); !written)
        return written;
    spool.finish();
    return {};
}

}  // namespace bfp
