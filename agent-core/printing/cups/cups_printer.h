#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "build_settings.h"
#include "printing/listed_printers.h"
#include "printing/pdfium/pdfium_binding.h"
#include "printing/printer_backend.h"

namespace bfp {

// The CUPS destinations as printers; no scheduler means no printers, as with
// a stopped Windows spooler.
Result<std::vector<PrinterInfo>, PrintError> list_cups_printers();

// The Linux stand-in for the Windows backend, over CUPS: the printer list and
// default from CUPS destinations, raw documents as raw jobs byte for byte,
// PDF pages rendered by PDFium (the same rendering and layout code) and drawn
// on the printer's paper into a PDF that becomes the job. Development use only;
// kept thin.
class CupsPrinter final : public PrinterBackend {
  public:
    // pdfium_folder: searched first for libpdfium.so, then the loader's
    // standard search (never the working folder).
    // list: how printers are listed (tests count the listings).
    // kept_pages_budget: the most bytes of page bitmaps kept for later copies.
    explicit CupsPrinter(std::optional<std::filesystem::path> pdfium_folder = std::nullopt,
                         pdfium::PdfiumBinder& binder = pdfium::process_pdfium(),
                         ListedPrinters::List list = list_cups_printers,
                         std::uint64_t kept_pages_budget = build::PDF_KEPT_PAGES_BUDGET);

    Result<std::vector<PrinterInfo>, PrintError> list_printers() override;
    Result<void, PrintError> print_pdf(std::span<const std::uint8_t> document,
                                       const PrintOptions& options) override;
    Result<void, PrintError> print_raw(std::span<const std::uint8_t> document,
                                       const PrintOptions& options) override;

    // The resolution PDF pages are rendered at and drawn on the paper with.
    static constexpr int RENDER_DPI = 300;

  private:
    // The options' printer (checked against the last listing) or the default
    // destination (listed afresh), and only a listed one.
    Result<std::string, PrintError> listed_printer(const PrintOptions& options);
    Result<pdfium::Pdfium, PrintError> bind_pdfium();

    std::optional<std::filesystem::path> pdfium_folder_;
    pdfium::PdfiumBinder* binder_;
    ListedPrinters::List list_;
    std::uint64_t kept_pages_budget_;
    ListedPrinters listed_;
};

}  // namespace bfp
