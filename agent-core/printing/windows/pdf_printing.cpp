/*
 * Prints a PDF on Windows by choosing the printer, binding PDFium, opening the document, checking
 * the name against the listing, creating a printer DC and reading its geometry, then preparing
 * every page before any spooling starts. Each page is then rendered by PDFium and stretched onto
 * its own GDI page with StretchDIBits. The DC is deleted and an unfinished GDI document aborted on
 * every early return; the document is ended only after every page succeeds.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/native_library_win.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_system_error.h"
#include "printing/page_layout.h"
#include "printing/pdfium/page_sequence.h"
#include "printing/pdfium/pdf_document.h"
#include "printing/windows/win32_handles.h"
#include "printing/windows/windows_printer.h"

namespace bfp {
namespace {

// Maps the portable capability to its GetDeviceCaps index; a value outside the enum falls back to
// HORZRES.
int device_cap_index(DeviceCap cap) {
    switch (cap) {
        case DeviceCap::LogPixelsX:
            return LOGPIXELSX;
        case DeviceCap::LogPixelsY:
            return LOGPIXELSY;
        case DeviceCap::PhysicalWidth:
            return PHYSICALWIDTH;
        case DeviceCap::PhysicalHeight:
            return PHYSICALHEIGHT;
        case DeviceCap::PhysicalOffsetX:
            return PHYSICALOFFSETX;
        case DeviceCap::PhysicalOffsetY:
            return PHYSICALOFFSETY;
        case DeviceCap::HorzRes:
            return HORZRES;
        case DeviceCap::VertRes:
            return VERTRES;
    }
    return HORZRES;
}

Result<void, PrintError> draw_page(const Win32PrintingApi& api, HDC dc,
                                   const DeviceGeometry& geometry,
                                   const pdfium::RenderedPage& page) {
    // place_page gives the device rectangle; the page.width by page.height bitmap is stretched
    // into it rather than copied pixel for pixel.
    const PagePlacement at = place_page(geometry, page.width, page.height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = page.width;
    info.bmiHeader.biHeight = -page.height;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    // 32 bits uncompressed matches the blue, green, red, alpha byte order of RenderedPage, so the
    // pixels are passed without conversion.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // HALFTONE averages source pixels when the bitmap is scaled instead of dropping them.
    api.SetStretchBltMode(dc, HALFTONE);
    const int drawn =
        api.StretchDIBits(dc, at.x, at.y, at.width, at.height, 0, 0, page.width, page.height,
                          page.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    // StretchDIBits reports the scan lines copied; zero or a negative result means nothing reached
    // the page.
    if (drawn <= 0) {
        return make_err(PrintError::print_failed("StretchDIBits drew nothing (result " +
                                                 std::to_string(drawn) + ")"));
    }
    return {};
}

}  // namespace

Result<pdfium::Pdfium, PrintError> WindowsPrinter::bind_pdfium() {
    // The folder's copy by full path (its own dependencies from beside it),
    // then the bare name along the safe default directories: never the
    // working folder or PATH, where anyone could place a pdfium.dll.
    std::vector<pdfium::LibraryTry> tries;
    if (pdfium_folder_) {
        std::wstring path = (*pdfium_folder_ / L"pdfium.dll").make_preferred().wstring();
        // The path is captured by value because it goes out of scope before the binder calls this
        // try.
        tries.emplace_back([path] {
            return WinNativeLibrary::load(
                path, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        });
    }
    tries.emplace_back(
        [] { return WinNativeLibrary::load(L"pdfium.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); });
    return binder_->bind(tries);
}

Result<void, PrintError> WindowsPrinter::print_pdf(std::span<const std::uint8_t> document,
                                                   const PrintOptions& options) {
    auto printer_name = chosen_printer(options);
    if (!printer_name)
        return make_err(std::move(printer_name).error());
    // Zero copies is treated as one.
    const std::uint32_t copies = std::max<std::uint32_t>(options.copies, 1);

    auto pdfium = bind_pdfium();
    if (!pdfium)
        return make_err(std::move(pdfium).error());
    auto pdf = pdfium::PdfDocument::open(*pdfium, document);
    if (!pdf)
        return make_err(std::move(pdf).error());

    // Checked before CreateDCW, so a name that is not among the listed printers never reaches
    // Windows.
    if (auto listed = require_listed(*printer_name); !listed)
        return listed;
    const std::wstring wide_name = win::to_wide(*printer_name);
    const unique_dc dc(api_.CreateDCW(nullptr, wide_name.c_str(), nullptr, nullptr),
                       DcDeleter{&api_});
    // A null DC is reported as the printer not being found, without the system error.
    if (!dc)
        return make_err(PrintError::printer_not_found(*printer_name));

    const DeviceGeometry geometry = read_device_geometry(
        [&](DeviceCap cap) { return api_.GetDeviceCaps(dc.get(), device_cap_index(cap)); });

    // Every page is opened before the spooler sees anything, so a document
    // with a page that cannot be loaded leaves no print job; the pages are
    // then rendered and drawn one at a time.
    auto pages = pdfium::PageSequence::prepare(*pdf, geometry.dpi_x, geometry.dpi_y, copies,
                                               kept_pages_budget_);
    if (!pages)
        return make_err(std::move(pages).error());

    const std::wstring document_name = win::to_wide(options.document_name);
    DOCINFOW info{};
    info.cbSize = sizeof(DOCINFOW);
    info.lpszDocName = document_name.c_str();
    if (api_.StartDocW(dc.get(), &info) <= 0) {
        return make_err(
            PrintError::print_failed("StartDoc failed: " + last_system_error().record()));
    }
    // Created only after StartDocW succeeded and declared after dc, so on an early return AbortDoc
    // runs while the DC still exists, before DcDeleter deletes it.
    GdiDocument spool(api_, dc.get());
    auto printed = pages->print([&](const pdfium::RenderedPage& page) -> Result<void, PrintError> {
        if (api_.StartPage(dc.get()) <= 0)
            return make_err(PrintError::print_failed("StartPage failed"));
        // A page that cannot be placed still gets its StartPage and EndPage, so it comes out empty
        // and the page count matches the document.
        if (page_drawable(geometry, page.width, page.height)) {
            if (auto drawn = draw_page(api_, dc.get(), geometry, page); !drawn)
                return drawn;
        }
        if (api_.EndPage(dc.get()) <= 0) {
            return make_err(
                PrintError::print_failed("EndPage failed — job cancelled by the spooler?"));
        }
        return {};
    });
    // A failed page leaves spool unfinished, so its destructor aborts the job.
    if (!printed)
        return printed;
    spool.finish();
    return {};
}

}  // namespace bfp
