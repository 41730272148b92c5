#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "printing/page_layout.h"
#include "printing/pdfium/pdfium_binding.h"
#include "printing/pdfium/rendered_page.h"
#include "printing/printer_backend.h"

namespace bfp::pdfium {

// An open PDF document with its form-fill environment (when it has a form).
// Every call into PDFium, closing included, holds the PDFium lock; the lock is
// not held between calls, so a caller may talk to the spooler meanwhile.
// The document bytes must outlive the object (PDFium reads them in place).
class PdfDocument {
  public:
    // InvalidDocument "PDF failed to parse: {}" naming PDFium's error kind.
    static Result<PdfDocument, PrintError> open(const Pdfium& pdfium,
                                                std::span<const std::uint8_t> bytes);

    PdfDocument(PdfDocument&&) noexcept = default;
    PdfDocument& operator=(PdfDocument&&) noexcept = default;
    ~PdfDocument();

    bool has_form() const;

    // Opens every page once (loaded, measured, closed) without rendering it:
    // each page's bitmap size at the given resolution, in page order, so a
    // caller learns before printing that every page can be loaded.
    // InvalidDocument "PDF has no pages" when there is no first page;
    // PrintFailed "PDF render failed: {}" when a later page cannot be loaded.
    Result<std::vector<BitmapSize>, PrintError> page_sizes(int dpi_x, int dpi_y) const;

    // Renders the page at `index` (from 0) at the given resolution; the
    // PDFium lock is held only during the call. PrintFailed
    // "PDF render failed: {}" when the page cannot be loaded or its bitmap
    // cannot be made.
    Result<RenderedPage, PrintError> render_page(int index, int dpi_x, int dpi_y) const;

    // Every page rendered, in page order: page_sizes' check, then each page.
    Result<std::vector<RenderedPage>, PrintError> render_pages(int dpi_x, int dpi_y) const;

  private:
    struct State;
    explicit PdfDocument(std::unique_ptr<State> state);
    // Heap-held: PDFium keeps the address of the form-fill record.
    std::unique_ptr<State> state_;
};

// The description of an FPDF_GetLastError value, as in "PDF failed to parse: {}".
const char* describe_load_error(unsigned long error);

}  // namespace bfp::pdfium
