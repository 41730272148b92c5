#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "printing/page_layout.h"
#include "printing/pdfium/pdf_document.h"

namespace bfp::pdfium {

// The sheets of one print, copies collated (1, 2, 3, 1, 2, 3), rendered a
// page at a time so that memory stays near one page bitmap however long the
// document is. When several copies are printed and the bitmaps of the whole
// document fit `kept_pages_budget` bytes, the first copy's pages are kept for
// the others rather than rendered again; the pixels are the same either way.
class PageSequence {
  public:
    // Opens every page once first (PdfDocument::page_sizes), so a page that
    // cannot be loaded fails here, before anything is spooled. `document`
    // must outlive the sequence.
    static Result<PageSequence, PrintError> prepare(const PdfDocument& document, int dpi_x,
                                                    int dpi_y, std::uint32_t copies,
                                                    std::uint64_t kept_pages_budget);

    using Sheet = std::function<Result<void, PrintError>(const RenderedPage&)>;
    // Hands every sheet's page to `sheet` in print order; no PDFium lock is
    // held while `sheet` runs. Stops at the first failure, a page's render
    // ("PDF render failed: {}") or the sheet's own.
    Result<void, PrintError> print(const Sheet& sheet) const;

    std::size_t page_count() const { return page_count_; }
    bool keeps_pages() const { return keep_pages_; }

  private:
    PageSequence() = default;

    const PdfDocument* document_ = nullptr;
    int dpi_x_ = MIN_DPI;
    int dpi_y_ = MIN_DPI;
    std::uint32_t copies_ = 1;
    std::size_t page_count_ = 0;
    bool keep_pages_ = false;
};

// The bytes that bitmaps of these sizes take together, 4 bytes a pixel.
std::uint64_t rendered_bytes(std::span<const BitmapSize> sizes);

}  // namespace bfp::pdfium
