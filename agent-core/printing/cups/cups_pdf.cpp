#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "printing/cups/cups_job.h"
#include "printing/cups/cups_printer.h"
#include "printing/page_layout.h"
#include "printing/pdfium/pdf_document.h"

namespace bfp {
namespace {

struct SurfaceDestroyer {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using unique_surface = std::unique_ptr<cairo_surface_t, SurfaceDestroyer>;
struct ContextDestroyer {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using unique_cairo = std::unique_ptr<cairo_t, ContextDestroyer>;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::vector<std::uint8_t>*>(closure)->insert(
            static_cast<std::vector<std::uint8_t>*>(closure)->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

// Draws the rendered pages, copies collated, into one PDF: each sheet is the
// page's own size, the bitmap placed on it by the shared layout rules.
Result<std::vector<std::uint8_t>, PrintError> pages_to_pdf(std::vector<pdfium::RenderedPage>& pages,
                                                           std::uint32_t copies) {
    constexpr double pt_per_px = static_cast<double>(POINTS_PER_INCH) / CupsPrinter::RENDER_DPI;
    std::vector<std::uint8_t> out;
    const unique_surface pdf(cairo_pdf_surface_create_for_stream(append, &out, 1, 1));
    const unique_cairo cr(cairo_create(pdf.get()));
    for (std::uint32_t copy = 0; copy < copies; ++copy) {
        for (pdfium::RenderedPage& page : pages) {
            DeviceGeometry sheet{
                CupsPrinter::RENDER_DPI, CupsPrinter::RENDER_DPI, page.width, page.height, 0, 0};
            cairo_pdf_surface_set_size(pdf.get(), page.width * pt_per_px, page.height * pt_per_px);
            if (page_drawable(sheet, page.width, page.height)) {
                const PagePlacement at = place_page(sheet, page.width, page.height);
                // PDFium's blue, green, red, alpha bytes are cairo's native
                // ARGB32 on a little-endian machine; the pixels are opaque.
                const unique_surface image(
                    cairo_image_surface_create_for_data(page.pixels.data(), CAIRO_FORMAT_ARGB32,
                                                        page.width, page.height, page.width * 4));
                cairo_save(cr.get());
                cairo_scale(cr.get(), pt_per_px, pt_per_px);
                cairo_translate(cr.get(), at.x, at.y);
                cairo_scale(cr.get(), static_cast<double>(at.width) / page.width,
                            static_cast<double>(at.height) / page.height);
                cairo_set_source_surface(cr.get(), image.get(), 0, 0);
                cairo_paint(cr.get());
                cairo_restore(cr.get());
            }
            cairo_show_page(cr.get());
        }
    }
    cairo_surface_finish(pdf.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        return make_err(
            PrintError::print_failed(std::string("PDF render failed: ") +
                                     cairo_status_to_string(cairo_surface_status(pdf.get()))));
    }
    return out;
}

}  // namespace

Result<void, PrintError> CupsPrinter::print_pdf(std::span<const std::uint8_t> document,
                                                const PrintOptions& options) {
    auto pdfium = bind_pdfium();
    if (!pdfium)
        return make_err(std::move(pdfium).error());
    auto pdf = pdfium::PdfDocument::open(*pdfium, document);
    if (!pdf)
        return make_err(std::move(pdf).error());
    auto printer = listed_printer(options);
    if (!printer)
        return make_err(std::move(printer).error());
    auto pages = pdf->render_pages(RENDER_DPI, RENDER_DPI);
    if (!pages)
        return make_err(std::move(pages).error());
    auto job = pages_to_pdf(*pages, std::max<std::uint32_t>(options.copies, 1));
    if (!job)
        return make_err(std::move(job).error());
    return submit_cups_job(*printer, options.document_name, CUPS_FORMAT_PDF, *job, 1);
}

}  // namespace bfp
