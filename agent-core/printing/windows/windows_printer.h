#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "build_settings.h"
#include "printing/listed_printers.h"
#include "printing/pdfium/pdfium_binding.h"
#include "printing/printer_backend.h"
#include "printing/windows/win32_printing_api.h"

namespace bfp {

// The Windows printer backend: the printer list from the spooler, PDF
// documents rendered by PDFium and drawn through GDI, raw documents handed to
// the spooler unchanged. Its only state is the last printer listing; safe to
// call from several threads at once.
class WindowsPrinter final : public PrinterBackend {
  public:
    // pdfium_folder: searched first for pdfium.dll; none means the system's
    // search (without the working folder or PATH) alone.
    // kept_pages_budget: the most bytes of page bitmaps kept for later copies.
    explicit WindowsPrinter(std::optional<std::filesystem::path> pdfium_folder = std::nullopt,
                            Win32PrintingApi api = {},
                            pdfium::PdfiumBinder& binder = pdfium::process_pdfium(),
                            std::uint64_t kept_pages_budget = build::PDF_KEPT_PAGES_BUDGET);

    Result<std::vector<PrinterInfo>, PrintError> list_printers() override;
    Result<void, PrintError> print_pdf(std::span<const std::uint8_t> document,
                                       const PrintOptions& options) override;
    Result<void, PrintError> print_raw(std::span<const std::uint8_t> document,
                                       const PrintOptions& options) override;

    // The Windows default printer's name, or none.
    std::optional<std::string> windows_default_printer() const;

    const std::optional<std::filesystem::path>& pdfium_folder() const { return pdfium_folder_; }

  private:
    // The options' printer, else the default printer; NoPrinterAvailable.
    Result<std::string, PrintError> chosen_printer(const PrintOptions& options) const;
    // A name from outside is used only when it is one of the listed printers,
    // so a UNC name cannot make Windows connect to another host. Checked
    // against the last listing; a miss lists afresh.
    Result<void, PrintError> require_listed(const std::string& name);
    Result<std::vector<PrinterInfo>, PrintError> enumerate_printers() const;
    Result<pdfium::Pdfium, PrintError> bind_pdfium();

    std::optional<std::filesystem::path> pdfium_folder_;
    Win32PrintingApi api_;
    pdfium::PdfiumBinder* binder_;
    std::uint64_t kept_pages_budget_;
    ListedPrinters listed_;
};

}  // namespace bfp
