/*
 * Runs the CUPS printer against a live CUPS server that has capture queues. Raw jobs are compared
 * byte for byte with the captured files. PDF jobs are read back with PDFium, or turned into pixels
 * with Ghostscript, and the server's job list shows whether a failed print left a job, a cancelled
 * job or none. Each job gets a unique title so the capture and job lookups find only that job, and
 * captured files are removed after reading.
 */
#include "printing/cups/cups_printer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "build_settings.h"
#include "platform/linux/native_library_dl.h"
#include "printing/page_layout.h"
#include "printing/pdfium/pdf_document.h"
#include "support/capture_queue.h"
#include "support/grey_image.h"
#include "support/pdf_fixtures.h"
#include "support/pixel_hash.h"
#include "support/print_options.h"
#include "support/watched_pdfium.h"

namespace bfp {
namespace {

using test::print_options;

// The folder holding libpdfium.so, given as a build-time macro; the missing-library test points at
// a folder below it that does not exist.
const std::filesystem::path PDFIUM_FOLDER = BFP_TEST_PDFIUM_FOLDER;
// A small ZPL label used as raw data.
const std::string ZPL = "^XA^FO30,30^A0N,30,30^FDBramblefield^FS^XZ\n";

// The CUPS queues of scripts/lib/cups.sh must be there: a missing set-up fails.
TEST(CupsPrinter, ListsTheCaptureQueuesAndTheDefault) {
    CupsPrinter printer(PDFIUM_FOLDER);
    auto printers = printer.list_printers();
    ASSERT_TRUE(printers.ok());
    auto find = [&](const char* name) {
        return std::find_if(printers->begin(), printers->end(),
                            [&](const PrinterInfo& p) { return p.name == name; });
    };
    // A missing label queue means the queues were never set up, so the test stops here with that
    // hint.
    ASSERT_NE(find(test::LABEL_QUEUE), printers->end())
        << "CUPS is not running or the queues are not set up";
    ASSERT_NE(find(test::OFFICE_QUEUE), printers->end());
    EXPECT_TRUE(find(test::OFFICE_QUEUE)->is_default);
    EXPECT_FALSE(find(test::LABEL_QUEUE)->is_default);
    EXPECT_TRUE(find(test::OFFICE_QUEUE)->driver.has_value());
}

// Two copies of a raw job reach the queue as one file holding the document twice, in order.
TEST(CupsPrinter, RawDocumentsArriveByteForByteOncePerCopy) {
    // Every byte value, so nothing on the way may convert or filter.
    std::string document = ZPL;
    for (int b = 0; b < 256; ++b)
        document.push_back(static_cast<char>(b));
    const std::string title = test::unique_title("cups-raw");
    CupsPrinter printer(PDFIUM_FOLDER);
    auto printed =
        printer.print_raw(test::bytes(document), print_options(test::LABEL_QUEUE, 2, title));
    ASSERT_TRUE(printed.ok()) << printed.error().display();
    const auto file = test::wait_for_capture(test::LABEL_QUEUE, title);
    ASSERT_TRUE(file) << "no job titled " << title << " in "
                      << test::capture_folder(test::LABEL_QUEUE);
    EXPECT_EQ(test::read_file(*file), document + document);
    std::filesystem::remove(*file);
}

// One rendered page as it is compared between copies and between jobs: its pixel size and a hash
// of its pixel bytes.
struct CapturedPage {
    int width = 0;
    int height = 0;
    std::uint64_t hash = 0;  // of every pixel byte
    bool operator==(const CapturedPage&) const = default;
};

// The pages of the job the raw queue received, read back with PDFium at 72
// dpi; with the first page's ink checked on the way.
std::vector<CapturedPage> captured_pages(const std::string& title) {
    // Each failure is recorded with EXPECT and an empty list is returned, so the caller's size
    // check then stops the test.
    const auto file = test::wait_for_capture(test::LABEL_QUEUE, title);
    EXPECT_TRUE(file) << "no job titled " << title << " in "
                      << test::capture_folder(test::LABEL_QUEUE);
    if (!file)
        return {};
    const std::string job = test::read_file(*file);
    std::filesystem::remove(*file);
    // A single load attempt, from the test's PDFium folder.
    const std::vector<pdfium::LibraryTry> tries = {
        [] { return DlNativeLibrary::load((PDFIUM_FOLDER / "libpdfium.so").string()); }};
    auto pdfium = pdfium::process_pdfium().bind(tries);
    EXPECT_TRUE(pdfium.ok()) << pdfium.error().display();
    if (!pdfium)
        return {};
    const auto bytes = test::bytes(job);
    auto document = pdfium::PdfDocument::open(*pdfium, bytes);
    EXPECT_TRUE(document.ok()) << document.error().display();
    if (!document)
        return {};
    // At 72 dpi one pixel is one point, so the pixel sizes compare directly with the page sizes in
    // points.
    auto pages = document->render_pages(72, 72);
    EXPECT_TRUE(pages.ok()) << pages.error().display();
    if (!pages)
        return {};
    std::vector<CapturedPage> out;
    for (const pdfium::RenderedPage& page : *pages) {
        out.push_back(
            {page.width, page.height, test::pixel_hash(page.pixels.data(), page.pixels.size())});
    }
    if (!out.empty()) {
        // The first page's black square (20 pt in from the bottom left) survived.
        const pdfium::RenderedPage& first = pages->front();
        // Pixels are four bytes each. Row 432 - 70 = 362 from the top of the 432-pixel-high first
        // page, at column 70, is 70 px in from its bottom left, and the first three bytes summing
        // under 192 count as dark there.
        const std::uint8_t* ink =
            first.pixels.data() + ((432 - 70) * static_cast<std::size_t>(first.width) + 70) * 4;
        EXPECT_LT(ink[0] + ink[1] + ink[2], 3 * 64);
    }
    return out;
}

// Under the budget the second copy draws the first copy's pages again; over
// it (no budget at all) they are rendered again. The job is the same.
TEST(CupsPrinter, APdfBecomesOneJobWithCollatedPages) {
    std::vector<std::vector<CapturedPage>> jobs;
    // The budget is a constructor argument passed along with the default listing function; the
    // jobs of both runs are compared at the end.
    for (const std::uint64_t budget : {build::PDF_KEPT_PAGES_BUDGET, std::uint64_t{0}}) {
        SCOPED_TRACE(budget);
        const std::string title = test::unique_title("cups-pdf");
        CupsPrinter printer(PDFIUM_FOLDER, pdfium::process_pdfium(), list_cups_printers, budget);
        auto printed = printer.print_pdf(test::bytes(test::two_page_pdf()),
                                         print_options(test::LABEL_QUEUE, 2, title));
        ASSERT_TRUE(printed.ok()) << printed.error().display();
        const std::vector<CapturedPage> pages = captured_pages(title);
        // Two copies of the two-page document arrive collated as 288 × 432, 144 × 72 and then the
        // same pair again, and the repeated pages must match pixel for pixel.
        ASSERT_EQ(pages.size(), 4u);
        const int sizes[][2] = {{288, 432}, {144, 72}, {288, 432}, {144, 72}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(pages[i].width, sizes[i][0]) << "page " << i + 1;
            EXPECT_EQ(pages[i].height, sizes[i][1]) << "page " << i + 1;
        }
        EXPECT_EQ(pages[2], pages[0]);
        EXPECT_EQ(pages[3], pages[1]);
        jobs.push_back(pages);
    }
    EXPECT_EQ(jobs[1], jobs[0]);
}

// The titles of every job the queue has known, finished and cancelled ones too.
std::vector<std::pair<std::string, ipp_jstate_t>> queue_jobs(const char* queue) {
    // Asks for the queue's jobs from every user (0) in every state; a null title is kept as an
    // empty string, and the list is freed once copied.
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    std::vector<std::pair<std::string, ipp_jstate_t>> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(jobs[i].title ? jobs[i].title : "", jobs[i].state);
    cupsFreeJobs(count, jobs);
    return out;
}

// The state of the first job with this title, or none when the queue never had one.
std::optional<ipp_jstate_t> job_state(const char* queue, const std::string& title) {
    for (const auto& [job_title, state] : queue_jobs(queue)) {
        if (job_title == title)
            return state;
    }
    return std::nullopt;
}

// A page that fails to load in a 10-page document fails the print before CUPS learns of any job,
// so no job with the title exists.
TEST(CupsPrinter, APageThatCannotBeLoadedLeavesNoJob) {
    CupsPrinter printer(PDFIUM_FOLDER);
    const std::string title = test::unique_title("cups-damaged");
    auto printed = printer.print_pdf(test::bytes(test::damaged_page_pdf(10, 7)),
                                     print_options(test::LABEL_QUEUE, 1, title));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(),
              PrintError::print_failed("PDF render failed: page 7 of 10 could not be loaded"));
    EXPECT_EQ(job_state(test::LABEL_QUEUE, title), std::nullopt);
}

TEST(CupsPrinter, APageThatCannotBeRenderedCancelsTheJob) {
    // The watch starts afresh for this test, and the binder wraps the loader in it so that bitmap
    // creation can be refused.
    test::bitmap_watch() = {};
    test::bitmap_watch().refuse_at = 6;  // page 7
    pdfium::PdfiumBinder binder(pdfium::pdfium_lock());
    const std::vector<pdfium::LibraryTry> tries = {test::watched_pdfium(
        [] { return DlNativeLibrary::load((PDFIUM_FOLDER / "libpdfium.so").string()); })};
    ASSERT_TRUE(binder.bind(tries).ok());
    CupsPrinter printer(PDFIUM_FOLDER, binder);
    const std::string title = test::unique_title("cups-unrendered");
    auto printed = printer.print_pdf(test::bytes(test::numbered_pages_pdf(10)),
                                     print_options(test::LABEL_QUEUE, 1, title));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(),
              PrintError::print_failed(
                  "PDF render failed: unknown PDFium error (no 600 × 300 bitmap for page 7)"));
    // Rendering failed with the job already open, so the job is cancelled rather than absent, and
    // nothing is captured within a second.
    EXPECT_EQ(job_state(test::LABEL_QUEUE, title), IPP_JSTATE_CANCELED);
    EXPECT_FALSE(test::wait_for_capture(test::LABEL_QUEUE, title, std::chrono::seconds(1)));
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
    // Ink boxes are converted from the PDF's bottom-left origin: the label's 100 × 40 rectangle at
    // (20, 20) on a 288-point-high page spans x 20 to 119 and y 288 - 60 = 228 to 267. The last
    // ink pixel is one less than the edge.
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
                                         print_options(test::OFFICE_QUEUE, 1, title));
        ASSERT_TRUE(printed.ok()) << printed.error().display();
        const auto postscript = test::wait_for_capture(test::OFFICE_QUEUE, title);
        ASSERT_TRUE(postscript) << "no job titled " << title << " in "
                                << test::capture_folder(test::OFFICE_QUEUE);
        const std::filesystem::path picture = postscript->string() + ".pgm";
        // Ghostscript renders the captured PostScript to a raw greyscale PGM at 72 dpi.
        const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -o '" +
                               picture.string() + "' '" + postscript->string() + "'";
        ASSERT_EQ(std::system(gs.c_str()), 0) << gs;
        const auto sheet = test::read_pgm(picture);
        std::filesystem::remove(picture);
        std::filesystem::remove(*postscript);
        ASSERT_TRUE(sheet) << "unreadable picture " << picture;

        const int page_w = static_cast<int>(c.page.width_pt);
        const int page_h = static_cast<int>(c.page.height_pt);
        // place_page gets the sheet's pixel size at 72 dpi and returns where the page sits; the
        // scale is the placed width over the page width.
        const PagePlacement at =
            place_page({72, 72, sheet->width, sheet->height, 0, 0}, page_w, page_h);
        const double scale = static_cast<double>(at.width) / page_w;
        const test::Box seen = test::dark_box(*sheet);
        // Each edge of the dark area must lie within 2 px of the placed ink edge.
        constexpr double tolerance = 2;
        EXPECT_NEAR(seen.x0, at.x + c.ink.x0 * scale, tolerance);
        EXPECT_NEAR(seen.y0, at.y + c.ink.y0 * scale, tolerance);
        EXPECT_NEAR(seen.x1, at.x + c.ink.x1 * scale, tolerance);
        EXPECT_NEAR(seen.y1, at.y + c.ink.y1 * scale, tolerance);
    }
}

// The raw path and the PDF path both report an unknown queue as printer not found, with its name.
TEST(CupsPrinter, NamesThatAreNotQueuesAreNotFound) {
    CupsPrinter printer(PDFIUM_FOLDER);
    const std::string title = test::unique_title("cups-missing");
    auto raw = printer.print_raw(test::bytes(ZPL), print_options("bfp-no-such-queue", 1, title));
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().display(), "printer not found: bfp-no-such-queue");
    auto pdf = printer.print_pdf(test::bytes(test::label_pdf()),
                                 print_options("bfp-no-such-queue", 1, title));
    ASSERT_FALSE(pdf.ok());
    EXPECT_EQ(pdf.error().display(), "printer not found: bfp-no-such-queue");
}

// The printer report lists the queues; a job for a listed queue lists nothing
// again, a job for another lists afresh and then prints or is not found.
TEST(CupsPrinter, AJobListsQueuesOnlyWhenItsQueueWasNotListedLastTime) {
    // A listed queue needs no listing for either job. A queue missing from the report's listing is
    // listed once, by the first job, which then finds it. A queue that does not exist is listed
    // again by each job, and each job fails with printer not found.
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
            // std::exchange returns the old flag and clears it, so only the report's listing hides
            // the queue.
            if (printers && std::exchange(hide, false)) {
                std::erase_if(*printers, [&](const PrinterInfo& p) { return p.name == c.queue; });
            }
            return printers;
        });
        ASSERT_TRUE(printer.list_printers().ok());
        // The count restarts after the report, so only the listings caused by the two jobs are
        // compared.
        listings = 0;
        for (int job = 0; job < 2; ++job) {
            const std::string title = test::unique_title("cups-listed");
            auto printed = printer.print_raw(test::bytes(ZPL), print_options(c.queue, 1, title));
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

// Text that is not a PDF is refused as an invalid document, and no job reaches the queue within a
// second.
TEST(CupsPrinter, AnInvalidPdfIsRefusedBeforeAnyJob) {
    CupsPrinter printer(PDFIUM_FOLDER);
    const std::string title = test::unique_title("cups-invalid");
    auto printed =
        printer.print_pdf(test::bytes("not a PDF"), print_options(test::LABEL_QUEUE, 1, title));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), PrintError::invalid_document(
                                   "PDF failed to parse: format error (not a PDF or damaged)"));
    EXPECT_FALSE(test::wait_for_capture(test::LABEL_QUEUE, title, std::chrono::seconds(1)));
}

TEST(CupsPrinter, AMissingPdfiumIsReported) {
    pdfium::PdfiumBinder binder(pdfium::pdfium_lock());
    // A fresh binder is given a folder without libpdfium.so; the load error is reported with its
    // prefix and the binder stays unbound.
    CupsPrinter printer(PDFIUM_FOLDER / "no-such-folder", binder);
    auto printed =
        printer.print_pdf(test::bytes(test::label_pdf()), print_options(test::LABEL_QUEUE, 1, "x"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().display().rfind(
                  "PDFium library unavailable: cannot load libpdfium.so: ", 0),
              0u)
        << printed.error().display();
    EXPECT_FALSE(binder.bound());
}

}  // namespace
}  // namespace bfp
