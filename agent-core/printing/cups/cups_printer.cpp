/*
 * Lists CUPS destinations as printers and sends raw documents to a listed one. list_printers runs
 * the injected listing and stores each successful result in listed_, which listed_printer checks a
 * named printer against; with no name it lists afresh and takes the default. print_raw resolves
 * the printer, then submits one job with the document repeated per copy, and bind_pdfium gives the
 * binder loaders for the configured folder's libpdfium.so ahead of the bare name.
 */
#include "printing/cups/cups_printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <memory>

#include "platform/linux/native_library_dl.h"
#include "printing/cups/cups_job.h"

namespace bfp {
namespace {

// Frees the cupsGetDests array with the same count when the listing ends; a count of 0 yields an
// empty list, not an error.
struct Dests {
    int count = 0;
    cups_dest_t* dests = nullptr;
    Dests() { count = ::cupsGetDests(&dests); }
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
    ~Dests() { ::cupsFreeDests(count, dests); }
};

}  // namespace

Result<std::vector<PrinterInfo>, PrintError> list_cups_printers() {
    const Dests dests;
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < dests.count; ++i) {
        const cups_dest_t& dest = dests.dests[i];
        if (dest.instance != nullptr)
            continue;  // lpoptions instances are not printers
        PrinterInfo info;
        // Name and model are copied into strings before the array is freed.
        info.name = dest.name;
        if (const char* model =
                ::cupsGetOption("printer-make-and-model", dest.num_options, dest.options)) {
            info.driver = model;
        }
        info.is_default = dest.is_default != 0;
        printers.push_back(std::move(info));
    }
    return printers;
}

CupsPrinter::CupsPrinter(std::optional<std::filesystem::path> pdfium_folder,
                         pdfium::PdfiumBinder& binder, ListedPrinters::List list,
                         std::uint64_t kept_pages_budget)
    : pdfium_folder_(std::move(pdfium_folder)),
      binder_(&binder),
      list_(std::move(list)),
      kept_pages_budget_(kept_pages_budget) {}

Result<std::vector<PrinterInfo>, PrintError> CupsPrinter::list_printers() {
    // A failed listing leaves the remembered printers unchanged.
    auto printers = list_();
    if (printers)
        listed_.remember(*printers);
    return printers;
}

Result<std::string, PrintError> CupsPrinter::listed_printer(const PrintOptions& options) {
    if (options.printer) {
        // require is handed list_printers, so any listing it makes also refreshes listed_.
        if (auto listed = listed_.require(*options.printer, [this] { return list_printers(); });
            !listed) {
            return make_err(std::move(listed).error());
        }
        return *options.printer;
    }
    // The default can change at any time and only a listing tells it here.
    auto printers = list_printers();
    if (!printers)
        return make_err(std::move(printers).error());
    const auto it = std::find_if(printers->begin(), printers->end(),
                                 [](const PrinterInfo& p) { return p.is_default; });
    // Printers without one marked default still give no_printer_available.
    if (it == printers->end())
        return make_err(PrintError::no_printer_available());
    return it->name;
}

Result<void, PrintError> CupsPrinter::print_raw(std::span<const std::uint8_t> document,
                                                const PrintOptions& options) {
    // Resolved before any job is created; a copies value of 0 is sent as 1.
    auto printer = listed_printer(options);
    if (!printer)
        return make_err(std::move(printer).error());
    // Like one spooler page per copy: the whole document once per copy, in
    // one job.
    return submit_cups_job(*printer, options.document_name, CUPS_FORMAT_RAW, document,
                           std::max<std::uint32_t>(options.copies, 1));
}

Result<pdfium::Pdfium, PrintError> CupsPrinter::bind_pdfium() {
    std::vector<pdfium::LibraryTry> tries;
    if (pdfium_folder_) {
        // dlopen takes a name with a slash as a path: never a search.
        std::string path = std::filesystem::absolute(*pdfium_folder_ / "libpdfium.so").string();
        tries.emplace_back([path] { return DlNativeLibrary::load(path); });
    }
    tries.emplace_back([] { return DlNativeLibrary::load("libpdfium.so"); });
    return binder_->bind(tries);
}

}  // namespace bfp
