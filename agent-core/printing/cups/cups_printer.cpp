#include "printing/cups/cups_printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <memory>

#include "printing/cups/cups_job.h"
#include "printing/cups/native_library_dl.h"

namespace bfp {
namespace {

struct Dests {
    int count = 0;
    cups_dest_t* dests = nullptr;
    Dests() { count = ::cupsGetDests(&dests); }
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
    ~Dests() { ::cupsFreeDests(count, dests); }
};

}  // namespace

CupsPrinter::CupsPrinter(std::optional<std::filesystem::path> pdfium_folder,
                         pdfium::PdfiumBinder& binder)
    : pdfium_folder_(std::move(pdfium_folder)), binder_(&binder) {}

Result<std::vector<PrinterInfo>, PrintError> CupsPrinter::list_printers() {
    // No scheduler means no printers, as with a stopped Windows spooler.
    const Dests dests;
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < dests.count; ++i) {
        const cups_dest_t& dest = dests.dests[i];
        if (dest.instance != nullptr)
            continue;  // lpoptions instances are not printers
        PrinterInfo info;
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

Result<std::string, PrintError> CupsPrinter::listed_printer(const PrintOptions& options) {
    auto printers = list_printers();
    if (!printers)
        return make_err(std::move(printers).error());
    if (!options.printer) {
        const auto it = std::find_if(printers->begin(), printers->end(),
                                     [](const PrinterInfo& p) { return p.is_default; });
        if (it == printers->end())
            return make_err(PrintError::no_printer_available());
        return it->name;
    }
    for (const PrinterInfo& printer : *printers) {
        if (printer.name == *options.printer)
            return printer.name;
    }
    return make_err(PrintError::printer_not_found(*options.printer));
}

Result<void, PrintError> CupsPrinter::print_raw(std::span<const std::uint8_t> document,
                                                const PrintOptions& options) {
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
