#include "printing/cups/cups_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "printing/cups/native_library_dl.h"
#include "printing/page_layout.h"
#include "printing/pdfium/pdf_document.h"
#include "support/capture_queue.h"
#include "support/grey_image.h"
#include "support/pdf_fixtures.h"

namespace bfp {
namespace {

const std::filesystem::path PDFIUM_FOLDER = BFP_TEST_PDFIUM_FOLDER;
const std::string ZPL = "^XA^FO30,30^A0N,30,30^FDBramblefield^FS^XZ\n";

PrintOptions options_for(std::optional<std::string> printer, std::uint32_t copies,
                         std::string title) {
    PrintOptions o;
    o.document_name = std::move(title);
    o.printer = std::move(printer);
    o.copies = copies;
    return o;
}

// The CUPS queues of scripts/lib/cups.sh must be there: a missing set-up fails.
TEST(CupsPrinter, ListsTheCaptureQueuesAndTheDefault) {
    CupsPrinter printer(PDFIUM_FOLDER);
    auto printers = printer.list_printers();
    ASSERT_TRUE(printers.ok());
    auto find = [&](const char* name) {
        return std::find_if(printers->begin(), printers->end(),
                            [&](const PrinterInfo& p) { return p.name == name; });
    };
    ASSERT_NE(find(test::LABEL_QUEUE), printers->end())
        << "CUPS is not running or the queues are not set up";
    ASSERT_NE(find(test::OFFICE_QUEUE), printers->end());
    EXPECT_TRUE(find(test::OFFICE_QUEUE)->is_default);
    EXPECT_FALSE(find(test::LABEL_QUEUE)->is_default);
    EXPECT_TRUE(find(test::OFFICE_QUEUE)->driver.has_value());
}

TEST(CupsPrinter, RawDocumentsArriveByteForByteOncePerCopy) {
    // Every byte value, so nothing on the way may convert or filter.
    std::string document = ZPL;
    for (int b = 0; b < 256; ++b)
        document.push_back(static_cast<char>(b));
    const std::string title = test::unique_title("cups-raw");
    CupsPrinter printer(PDFIUM_FOLDER);
    auto printed =
        printer.print_raw(test::bytes(document), options_for(test::LABEL_QUEUE, 2, title));
    ASSERT_TRUE(printed.ok()) << printed.error().display();
    const auto file = test::wait_for_capture(test::LABEL_QUEUE, title);
    ASSERT_TRUE(file) << "no job titled " << title << " in "
                      << test::capture_folder(test::LABEL_QUEUE);
    EXPECT_EQ(test::read_file(*file), document + document);
    std::filesystem::remove(*file);
}

TEST(CupsPrinter, APdfBecomesOneJobWithCollatedPages) {
    const std::string title = test::unique_title("cups-pdf");
    CupsPrinter printer(PDFIUM_FOLDER);
    auto printed = printer.print_pdf(test::bytes(test::two_page_pdf()),
                                     options_for(test::LABEL_QUEUE, 2, title));
    ASSERT_TRUE(printed.ok()) << printed.error().display();
    const auto file = test::wait_for_capture(test::LABEL_QUEUE, title);
    ASSERT_TRUE(file) << "no job titled " << title << " in "
                      << test::capture_folder(test::LABEL_QUEUE);

    // The raw queue passes the job's PDF through; read it back with PDFium.
    const std::string job = test::read_file(*file);
    std::filesystem::remove(*file);
    const std::vector<pdfium::LibraryTry> tries = {
        [] { return DlNativeLibrary::load((PDFIUM_FOLDER / "libpdfium.so").string()); }};
    auto pdfium = pdfium::process_pdfium().bind(tries);
    ASSERT_TRUE(pdfium.ok()) << pdfium.error().display();
    const auto bytes = test::bytes(job);
    auto document = pdfium::PdfDocument::open(*pdfium, bytes);
    ASSERT_TRUE(document.ok()) << document.error().display();
    auto pages = document->render_pages(72, 72);
    ASSERT_TRUE(pages.ok()) << pages.error().display();
    ASSERT_EQ(pages->size(), 4u);
    const int sizes[][2] = {{288, 432}, {144, 72}, {288, 432}, {144, 72}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*pages)[i].width, sizes[i][0]) << "page " << i + 1;
        EXPECT_EQ((*pages)[i].height, sizes[i][1]) << "page " << i + 1;
    }
    // The first page's black square (20 pt in from the bottom left) survived.
    const pdfium::RenderedPage& first = (*pages)[0];
    const std::uint8_t* ink =
        first.pixels.data() + ((432 - 70) * static_cast<std::size_t>(first.width) + 70) * 4;
    EXPECT_LT(ink[0] + ink[1] + ink[2], 3 * 64);
}

// The office queue turns the job into PostScript for its paper; Ghostscript
// turns that back into pixels at 72 dpi, so a pixel is a point. Each page must
// land as the Windows path prints it: not turned, centred on the paper, at its
// own size, scaled down only when larger than the paper.
TEST(CupsPrinter, PdfPagesLandOnTheOfficePaperAsOnWindows) {
    struct Case {
        const char* what;
        test::PdfPage page;
        test::Box ink;  // in the page's own points, from its top-left corner
    };
    const Case cases[] = {
        // A 6 × 4 in label with ink at its bottom left, wider than tall.
        {"landscape-label", {432, 288, "0 g 20 20 100 40 re f"}, {20, 228, 119, 267}},
        // 11 × 8.5 in, too wide for the portrait paper: all ink.
        {"wide-page", {792, 612, "0 g 0 0 792 612 re f"}, {0, 0, 791, 611}},
    };
    CupsPrinter printer(PDFIUM_FOLDER);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = test::unique_title(std::string("cups-sheet-") + c.what);
        auto printed = printer.print_pdf(test::bytes(test::make_pdf({c.page})),
                                         options_for(test::OFFICE_QUEUE, 1, title));
        ASSERT_TRUE(printed.ok()) << printed.error().display();
        const auto postscript = test::wait_for_capture(test::OFFICE_QUEUE, title);
        ASSERT_TRUE(postscript) << "no job titled " << title << " in "
                                << test::capture_folder(test::OFFICE_QUEUE);
        const std::filesystem::path picture = postscript->string() + ".pgm";
        const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -o '" +
                               picture.string() + "' '" + postscript->string() + "'";
        ASSERT_EQ(std::system(gs.c_str()), 0) << gs;
        const auto sheet = test::read_pgm(picture);
        std::filesystem::remove(picture);
        std::filesystem::remove(*postscript);
        ASSERT_TRUE(sheet) << "unreadable picture " << picture;

        const int page_w = static_cast<int>(c.page.width_pt);
        const int page_h = static_cast<int>(c.page.height_pt);
        const PagePlacement at =
            place_page({72, 72, sheet->width, sheet->height, 0, 0}, page_w, page_h);
        const double scale = static_cast<double>(at.width) / page_w;
        const test::Box seen = test::dark_box(*sheet);
        constexpr double tolerance = 2;
        EXPECT_NEAR(seen.x0, at.x + c.ink.x0 * scale, tolerance);
        EXPECT_NEAR(seen.y0, at.y + c.ink.y0 * scale, tolerance);
        EXPECT_NEAR(seen.x1, at.x + c.ink.x1 * scale, tolerance);
        EXPECT_NEAR(seen.y1, at.y + c.ink.y1 * scale, tolerance);
    }
}

TEST(CupsPrinter, NamesThatAreNotQueuesAreNotFound) {
    CupsPrinter printer(PDFIUM_FOLDER);
    const std::string title = test::unique_title("cups-missing");
    auto raw = printer.print_raw(test::bytes(ZPL), options_for("bfp-no-such-queue", 1, title));
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().display(), "printer not found: bfp-no-such-queue");
    auto pdf = printer.print_pdf(test::bytes(test::label_pdf()),
                                 options_for("bfp-no-such-queue", 1, title));
    ASSERT_FALSE(pdf.ok());
    EXPECT_EQ(pdf.error().display(), "printer not found: bfp-no-such-queue");
}

// The printer report lists the queues; a job for a listed queue lists nothing
// again, a job for another lists afresh and then prints or is not found.
TEST(CupsPrinter, AJobListsQueuesOnlyWhenItsQueueWasNotListedLastTime) {
    struct Case {
        const char* what;
        bool hidden_from_report;  // the queue is missing from the report's listing
        std::string queue;
        int listings;  // after the report, for two jobs
        bool prints;
    };
    const Case cases[] = {
        {"listed", false, test::LABEL_QUEUE, 0, true},
        {"appeared since the report", true, test::LABEL_QUEUE, 1, true},
        {"never listed", false, "bfp-no-such-queue", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int listings = 0;
        bool hide = c.hidden_from_report;
        CupsPrinter printer(PDFIUM_FOLDER, pdfium::process_pdfium(), [&] {
            ++listings;
            auto printers = list_cups_printers();
            if (printers && std::exchange(hide, false)) {
                std::erase_if(*printers, [&](const PrinterInfo& p) { return p.name == c.queue; });
            }
            return printers;
        });
        ASSERT_TRUE(printer.list_printers().ok());
        listings = 0;
        for (int job = 0; job < 2; ++job) {
            const std::string title = test::unique_title("cups-listed");
            auto printed = printer.print_raw(test::bytes(ZPL), options_for(c.queue, 1, title));
            ASSERT_EQ(printed.ok(), c.prints);
            if (!c.prints) {
                EXPECT_EQ(printed.error(), PrintError::printer_not_found(c.queue));
                continue;
            }
            const auto file = test::wait_for_capture(c.queue, title);
            ASSERT_TRUE(file) << "no job titled " << title;
            EXPECT_EQ(test::read_file(*file), ZPL);
            std::filesystem::remove(*file);
        }
        EXPECT_EQ(listings, c.listings);
    }
}

TEST(CupsPrinter, AnInvalidPdfIsRefusedBeforeAnyJob) {
    CupsPrinter printer(PDFIUM_FOLDER);
    const std::string title = test::unique_title("cups-invalid");
    auto printed =
        printer.print_pdf(test::bytes("not a PDF"), options_for(test::LABEL_QUEUE, 1, title));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), PrintError::invalid_document(
                                   "PDF failed to parse: format error (not a PDF or damaged)"));
    EXPECT_FALSE(test::wait_for_capture(test::LABEL_QUEUE, title, std::chrono::seconds(1)));
}

TEST(CupsPrinter, AMissingPdfiumIsReported) {
    pdfium::PdfiumBinder binder(pdfium::pdfium_lock());
    CupsPrinter printer(PDFIUM_FOLDER / "no-such-folder", binder);
    auto printed =
        printer.print_pdf(test::bytes(test::label_pdf()), options_for(test::LABEL_QUEUE, 1, "x"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().display().rfind(
                  "PDFium library unavailable: cannot load libpdfium.so: ", 0),
              0u)
        << printed.error().display();
    EXPECT_FALSE(binder.bound());
}

}  // namespace
}  // namespace bfp
