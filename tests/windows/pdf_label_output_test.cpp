/*
 * Tests the whole printing path under Wine against a real CUPS capture queue. device_geometry
 * reads the printer's sheet from GDI, and pdfium_render makes the reference grey picture at that
 * resolution. The captured PostScript is turned back into pixels with Ghostscript so position,
 * size and pixels can be compared. A second pair of tests prints a numbered 30-page document and
 * reads each printed sheet's page number back to check that nothing is lost and copies come out
 * collated. Each print gets a unique title so wait_for_capture can pick out its own job, and the
 * captured files are deleted at the end of a run.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "platform/windows/native_library_win.h"
#include "platform/windows/wide_text.h"
#include "printing/page_layout.h"
#include "printing/pdfium/pdf_document.h"
#include "printing/windows/windows_printer.h"
#include "support/capture_queue.h"
#include "support/pdf_fixtures.h"
#include "support/windows/grey_picture.h"

namespace bfp {
namespace {

using test::Box;
using test::GreyImage;

const std::filesystem::path PDFIUM_FOLDER = BFP_TEST_PDFIUM_FOLDER;

// Returns a default-constructed DeviceGeometry when CreateDCW fails, so callers must check a size
// such as page_w before using it, as the label test does.
DeviceGeometry device_geometry(const std::string& printer) {
    const std::wstring name = win::to_wide(printer);
    HDC dc = CreateDCW(nullptr, name.c_str(), nullptr, nullptr);
    if (dc == nullptr)
        return {};
    // read_device_geometry's callback indexes this array with the DeviceCap value, so the order
    // here must follow DeviceCap's enumerator order.
    const int caps[] = {LOGPIXELSX,      LOGPIXELSY,      PHYSICALWIDTH, PHYSICALHEIGHT,
                        PHYSICALOFFSETX, PHYSICALOFFSETY, HORZRES,       VERTRES};
    const DeviceGeometry g = read_device_geometry(
        [&](DeviceCap cap) { return GetDeviceCaps(dc, caps[static_cast<int>(cap)]); });
    // The geometry is already copied into g, so the DC can be released before returning.
    DeleteDC(dc);
    return g;
}

// PDFium's own picture of the label, in grey.
std::optional<GreyImage> pdfium_render(const std::string& pdf, int dpi_x, int dpi_y) {
    // A single loading attempt: pdfium.dll from the test's PDFium folder, with no fallback names.
    const std::vector<pdfium::LibraryTry> tries = {[] {
        return WinNativeLibrary::load((PDFIUM_FOLDER / L"pdfium.dll").make_preferred().wstring(),
                                      0);
    }};
    // Binds through the process-wide PDFium. Any failure to bind, open or render yields nullopt,
    // and the test reports it with the folder.
    auto bound = pdfium::process_pdfium().bind(tries);
    if (!bound)
        return std::nullopt;
    const auto bytes = test::bytes(pdf);
    auto document = pdfium::PdfDocument::open(*bound, bytes);
    if (!document)
        return std::nullopt;
    auto pages = document->render_pages(dpi_x, dpi_y);
    if (!pages)
        return std::nullopt;
    // Only the first page is used; the label fixture is treated as a one-page document.
    const pdfium::RenderedPage& page = pages->front();
    GreyImage image{page.width, page.height, {}};
    // Each 4-byte pixel becomes the truncated mean of its first three bytes; for example 30, 60,
    // 90, 255 gives 60. The `i + 3` bound stops before any incomplete trailing group.
    for (std::size_t i = 0; i + 3 < page.pixels.size(); i += 4)
        image.grey.push_back(static_cast<std::uint8_t>(
            (page.pixels[i] + page.pixels[i + 1] + page.pixels[i + 2]) / 3));
    return image;
}

// The whole road: PDFium renders the label at the printer's resolution, Wine's
// PostScript driver prints it into the CUPS capture queue, Ghostscript turns
// the PostScript back into pixels. The label must sit in the middle of the
// sheet at its own size, looking like PDFium's render.
TEST(WindowsPdfLabelOutput, ALabelLandsCentredAndNotEnlargedOnTheOfficePrinter) {
    // A page_w of 0 here means Wine could not open or size the queue, which the next assertion
    // turns into a readable failure.
    const DeviceGeometry sheet = device_geometry(test::OFFICE_QUEUE);
    ASSERT_GT(sheet.page_w, 0) << "Wine does not know the printer " << test::OFFICE_QUEUE;
    // Rendering at the printer's own dpi puts the reference in device pixels, on the same scale as
    // Ghostscript's picture of the printed sheet.
    const auto expected = pdfium_render(test::label_pdf(), sheet.dpi_x, sheet.dpi_y);
    ASSERT_TRUE(expected) << "PDFium did not render the label from " << PDFIUM_FOLDER;
    ASSERT_TRUE(expected->width <= sheet.page_w && expected->height <= sheet.page_h)
        << "the label must fit the sheet";

    // The unique title is the only way wait_for_capture tells this job apart from other captures
    // in the queue.
    const std::string title = test::unique_title("pdf-label");
    WindowsPrinter printer(PDFIUM_FOLDER);
    PrintOptions options;
    options.document_name = title;
    options.printer = test::OFFICE_QUEUE;
    auto printed = printer.print_pdf(test::bytes(test::label_pdf()), options);
    ASSERT_TRUE(printed.ok()) << printed.error().display();
    const auto postscript = test::wait_for_capture(test::OFFICE_QUEUE, title);
    ASSERT_TRUE(postscript) << "no job titled " << title << " reached "
                            << test::capture_folder(test::OFFICE_QUEUE);
    // `rfind(..., 0) == 0` checks that the file begins with the PostScript header rather than
    // searching inside it.
    ASSERT_EQ(test::read_file(*postscript).rfind("%!PS", 0), 0u)
        << "the office queue should receive PostScript";

    const std::filesystem::path picture = postscript->string() + ".pgm";
    const auto printed_page =
        test::render_postscript(*postscript, picture, sheet.dpi_x, sheet.dpi_y);
    ASSERT_TRUE(printed_page) << "unreadable picture " << picture;
    // Ghostscript's picture may differ from the GDI sheet by up to 2 pixels in each direction.
    EXPECT_NEAR(printed_page->width, sheet.page_w, 2);
    EXPECT_NEAR(printed_page->height, sheet.page_h, 2);

    // Where the label's ink must be on the sheet: centred, at scale 1.
    const Box own = test::dark_box(*expected);
    // Integer halving of the free space gives the centred offset; for example a 1700-pixel sheet
    // and an 812-pixel label give left = 444.
    const int left = (sheet.page_w - expected->width) / 2;
    const int top = (sheet.page_h - expected->height) / 2;
    // The ink box of the printed sheet must equal the reference's own ink box shifted by that
    // offset, within 3 pixels on each edge.
    const Box seen = test::dark_box(*printed_page);
    constexpr int tolerance = 3;
    EXPECT_NEAR(seen.x0, left + own.x0, tolerance);
    EXPECT_NEAR(seen.y0, top + own.y0, tolerance);
    EXPECT_NEAR(seen.x1, left + own.x1, tolerance);
    EXPECT_NEAR(seen.y1, top + own.y1, tolerance);

    // And it looks like PDFium's render, pixel for pixel within a tolerance.
    long long difference = 0;
    // Compares every label pixel with the printed pixel at the same offset. The clamp keeps the
    // lookup inside the printed picture, which may be a pixel or two smaller than the sheet.
    for (int y = 0; y < expected->height; ++y) {
        for (int x = 0; x < expected->width; ++x) {
            const int px = std::clamp(left + x, 0, printed_page->width - 1);
            const int py = std::clamp(top + y, 0, printed_page->height - 1);
            difference += std::abs(printed_page->at(px, py) - expected->at(x, y));
        }
    }
    // The mean absolute grey difference over the label's area must stay below 8 levels out of 255.
    const double mean =
        static_cast<double>(difference) / (static_cast<double>(expected->width) * expected->height);
    EXPECT_LT(mean, 8.0) << "mean grey difference per pixel";
    std::filesystem::remove(picture);
    std::filesystem::remove(*postscript);
}

// Which page of numbered_pages_pdf a sheet printed at 72 dpi shows (a pixel
// a point): the distance from its reference bar to its number bar.
int page_number(const GreyImage& sheet) {
    const Box ink = test::dark_box(sheet);
    if (ink.y1 - ink.y0 < 8)
        return 0;
    auto leftmost_ink = [&](int y) {
        for (int x = 0; x < sheet.width; ++x) {
            if (sheet.at(x, y) < 128)
                return x;
        }
        return -1;
    };
    // Samples rows 2 pixels inside the top and bottom of the ink box. The leftmost pixel darker
    // than 128 on each row marks the reference bar and the number bar.
    const int reference = leftmost_ink(ink.y0 + 2);
    const int number = leftmost_ink(ink.y1 - 2);
    // The bar distance in points divided by the step, rounded, gives the zero-based page; for
    // example a distance of exactly two steps yields page 3.
    return static_cast<int>(std::lround((number - reference) / test::NUMBERED_PAGE_STEP_PT)) + 1;
}

// The sheets a 30-page document printed into the office queue came out as,
// read back by Ghostscript: which page each shows, in order.
std::vector<int> printed_pages(std::uint32_t copies, std::uint64_t kept_pages_budget) {
    const std::string title = test::unique_title("pdf-pages");
    WindowsPrinter printer(PDFIUM_FOLDER, {}, pdfium::process_pdfium(), kept_pages_budget);
    PrintOptions options;
    options.document_name = title;
    options.printer = test::OFFICE_QUEUE;
    options.copies = copies;
    auto printed = printer.print_pdf(test::bytes(test::numbered_pages_pdf(30)), options);
    EXPECT_TRUE(printed.ok()) << printed.error().display();
    if (!printed)
        return {};
    // Waits up to 60 seconds, since a 30-page job takes longer to reach the capture folder.
    const auto postscript =
        test::wait_for_capture(test::OFFICE_QUEUE, title, std::chrono::seconds(60));
    EXPECT_TRUE(postscript) << "no job titled " << title << " reached "
                            << test::capture_folder(test::OFFICE_QUEUE);
    if (!postscript)
        return {};
    const std::filesystem::path picture = postscript->string() + ".pgm";
    const auto sheets = test::render_postscript_pages(*postscript, picture, 72, 72);
    EXPECT_TRUE(sheets) << "unreadable pictures " << picture;
    std::filesystem::remove(picture);
    std::filesystem::remove(*postscript);
    std::vector<int> pages;
    // An unreadable capture becomes an empty list, so the caller's comparison fails instead of
    // crashing.
    for (const GreyImage& sheet : sheets.value_or(std::vector<GreyImage>{}))
        pages.push_back(page_number(sheet));
    return pages;
}

// Builds the expected collated order; for example one_to(3, 2) gives 1, 2, 3, 1, 2, 3.
std::vector<int> one_to(int count, int times) {
    std::vector<int> pages;
    for (int copy = 0; copy < times; ++copy) {
        for (int page = 1; page <= count; ++page)
            pages.push_back(page);
    }
    return pages;
}

TEST(WindowsPdfPagesOutput, EveryPageOfALongDocumentIsPrinted) {
    // Uses the budget from the build settings.
    EXPECT_EQ(printed_pages(1, build::PDF_KEPT_PAGES_BUDGET), one_to(30, 1));
}

// With no budget at all the second copy's pages are rendered again.
TEST(WindowsPdfPagesOutput, CopiesRenderedAgainArePrintedCollated) {
    // With a budget of 0, nothing can be kept between copies, so the second copy is rendered again
    // and must still come out in order.
    EXPECT_EQ(printed_pages(2, 0), one_to(30, 2));
}

}  // namespace
}  // namespace bfp
