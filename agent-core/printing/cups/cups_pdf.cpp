#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "printing/cups/cups_job.h"
#include "printing/cups/cups_printer.h"
#include "printing/page_layout.h"
#include "printing/pdfium/page_sequence.h"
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

// The job's document as cairo writes it, sent to the scheduler as it comes;
// the first failure is kept and ends the writing.
struct JobStream {
    CupsDocumentJob* job;
    std::optional<PrintError> failure;
};

cairo_status_t write_to_job(void* closure, const unsigned char* data, unsigned int length) {
    auto* stream = static_cast<JobStream*>(closure);
    if (stream->failure)
        return CAIRO_STATUS_WRITE_ERROR;
    auto written = stream->job->write({data, length});
    if (written)
        return CAIRO_STATUS_SUCCESS;
    stream->failure = std::move(written).error();
    return CAIRO_STATUS_WRITE_ERROR;
}

struct Paper {
    int width = 0;  // pixels at RENDER_DPI
    int height = 0;
};

struct DestFree {
    void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
struct DestInfoFree {
    void operator()(cups_dinfo_t* i) const { cupsFreeDestInfo(i); }
};

// The printer's default paper, as the Windows spooler's physical page size;
// none for a queue without media (a raw queue), whose sheets keep the page's
// own size.
std::optional<Paper> default_paper(const std::string& printer) {
    const std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr));
    if (!dest)
        return std::nullopt;
    const std::unique_ptr<cups_dinfo_t, DestInfoFree> info(
        cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    cups_size_t size{};
    if (!info || !cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), 0, &size))
        return std::nullopt;
    // Hundredths of a millimetre.
    auto pixels = [](int hmm) {
        return static_cast<int>(std::lround(hmm / 2540.0 * CupsPrinter::RENDER_DPI));
    };
    if (size.width <= 0 || size.length <= 0)
        return std::nullopt;
    return Paper{pixels(size.width), pixels(size.length)};
}

// Draws the pages, copies collated, into one PDF written into the job: each
// sheet is the paper (or the page's own size when there is none), the bitmap
// placed on it by the shared layout rules, as the Windows backend places it.
Result<void, PrintError> pages_to_pdf(const pdfium::PageSequence& pages, CupsDocumentJob& job,
                                      std::optional<Paper> paper) {
    constexpr double pt_per_px = static_cast<double>(POINTS_PER_INCH) / CupsPrinter::RENDER_DPI;
    JobStream stream{&job, std::nullopt};
    const unique_surface pdf(cairo_pdf_surface_create_for_stream(write_to_job, &stream, 1, 1));
    const unique_cairo cr(cairo_create(pdf.get()));
    auto printed = pages.print([&](const pdfium::RenderedPage& page) -> Result<void, PrintError> {
        const Paper size = paper.value_or(Paper{page.width, page.height});
        DeviceGeometry sheet{
            CupsPrinter::RENDER_DPI, CupsPrinter::RENDER_DPI, size.width, size.height, 0, 0};
        cairo_pdf_surface_set_size(pdf.get(), size.width * pt_per_px, size.height * pt_per_px);
        unique_surface image;
        if (page_drawable(sheet, page.width, page.height)) {
            const PagePlacement at = place_page(sheet, page.width, page.height);
            // PDFium's blue, green, red, alpha bytes are cairo's native
            // ARGB32 on a little-endian machine; the pixels are opaque. Cairo
            // only reads them.
            image.reset(cairo_image_surface_create_for_data(
                const_cast<std::uint8_t*>(page.pixels.data()), CAIRO_FORMAT_ARGB32, page.width,
                page.height, page.width * 4));
            cairo_save(cr.get());
            cairo_scale(cr.get(), pt_per_px, pt_per_px);
            cairo_translate(cr.get(), at.x, at.y);
            cairo_scale(cr.get(), static_cast<double>(at.width) / page.width,
                        static_cast<double>(at.height) / page.height);
            cairo_set_source_surface(cr.get(), image.get(), 0, 0);
            cairo_paint(cr.get());
            cairo_restore(cr.get());
        }
        // The sheet is written out while its pixels are there; finishing the
        // picture then ends cairo's hold on them whatever it still refers to.
        cairo_show_page(cr.get());
        if (image)
            cairo_surface_finish(image.get());
        if (stream.failure)
            return make_err(*stream.failure);
        return {};
    });
    if (!printed)
        return printed;
    cairo_surface_finish(pdf.get());
    if (stream.failure)
        return make_err(*stream.failure);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        return make_err(
            PrintError::print_failed(std::string("PDF render failed: ") +
                                     cairo_status_to_string(cairo_surface_status(pdf.get()))));
    }
    return {};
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
    // Every page is opened before the job is created, so a document with a
    // page that cannot be loaded leaves no job.
    auto pages = pdfium::PageSequence::prepare(*pdf, RENDER_DPI, RENDER_DPI,
                                               std::max<std::uint32_t>(options.copies, 1),
                                               kept_pages_budget_);
    if (!pages)
        return make_err(std::move(pages).error());
    // The sheets are laid out already: CUPS would otherwise turn a landscape
    // page to the paper and fit every page to the printable area.
    static constexpr CupsJobOption as_laid_out[] = {{"pdfAutoRotate", "false"},
                                                    {"print-scaling", "none"}};
    const std::optional<Paper> paper = default_paper(*printer);
    auto job =
        CupsDocumentJob::start(*printer, options.document_name, CUPS_FORMAT_PDF, as_laid_out);
    if (!job)
        return make_err(std::move(job).error());
    if (auto printed = pages_to_pdf(*pages, *job, paper); !printed)
        return printed;
    return job->finish();
}

}  // namespace bfp
