/*
 * Tests WindowsPrinter::print_pdf against the recording FakeSpooler, with real PDFium from the
 * build folder. Each test resets the fake, gives it the label device's capabilities, prints
 * through the fake's table, and then checks the recorded GDI calls, draws and error. gdi_calls
 * drops the printer enumeration and default lookup entries, so the expected sequences begin at
 * CreateDCW. The watched fixture binds its own PdfiumBinder to a PDFium whose page bitmaps are
 * counted and can be refused, to test render failures and the kept-pages budget.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.h"
#include "fake_spooler.h"
#include "platform/windows/native_library_win.h"
#include "platform/windows/windows_system_error.h"
#include "printing/windows/windows_printer.h"
#include "support/capture_queue.h"
#include "support/pdf_fixtures.h"
#include "support/print_options.h"
#include "support/watched_pdfium.h"

namespace bfp {
namespace {

using test::fake_spooler;
using test::print_options;
using test::reset_fake_spooler;

const std::filesystem::path PDFIUM_FOLDER = BFP_TEST_PDFIUM_FOLDER;

// Removes the enumeration and default-printer entries, keeping only the device and document calls
// in their recorded order.
std::vector<std::string> gdi_calls() {
    std::vector<std::string> calls;
    for (const auto& c : fake_spooler().calls) {
        if (c != "EnumPrintersW" && c != "GetDefaultPrinterW")
            calls.push_back(c);
    }
    return calls;
}

class WindowsPdfPrinting : public testing::Test {
  protected:
    // The reset must come first: set_label_device writes its capabilities into the fresh state
    // that reset_fake_spooler creates.
    void SetUp() override {
        api_ = reset_fake_spooler();
        test::set_label_device(fake_spooler());
    }
    // Every call builds a new WindowsPrinter on the fake table, so no printer state carries over
    // between prints in one test.
    Result<void, PrintError> print(const std::string& pdf, const PrintOptions& options) {
        WindowsPrinter printer(PDFIUM_FOLDER, api_);
        return printer.print_pdf(test::bytes(pdf), options);
    }
    Win32PrintingApi api_;
};

TEST_F(WindowsPdfPrinting, CopiesAreCollatedInOneNamedDocument) {
    auto printed =
        print(test::two_page_pdf(), print_options("fake-printer", 3, "Bramblefield Order #7"));
    ASSERT_TRUE(printed.ok()) << printed.error().display();
    EXPECT_EQ(fake_spooler().document_name, L"Bramblefield Order #7");
    const auto& draws = fake_spooler().draws;
    ASSERT_EQ(draws.size(), 6u);
    // 203 dpi: the 4 × 6 in page fills the sheet, the 2 × 1 in page is centred.
    for (std::size_t i = 0; i < draws.size(); ++i) {
        // Even draws are page 1 and odd draws are page 2. At 203 dpi the 4 × 6 in page is 812 ×
        // 1218. The 406 × 203 page is centred at x = (812 − 406) / 2 = 203 and y = (1218 − 203) /
        // 2 = 507, with the half pixel truncated.
        if (i % 2 == 0) {
            EXPECT_EQ((std::vector<int>{draws[i].x, draws[i].y, draws[i].w, draws[i].h, draws[i].bw,
                                        draws[i].bh}),
                      (std::vector<int>{0, 0, 812, 1218, 812, 1218}));
        } else {
            EXPECT_EQ((std::vector<int>{draws[i].x, draws[i].y, draws[i].w, draws[i].h, draws[i].bw,
                                        draws[i].bh}),
                      (std::vector<int>{203, 507, 406, 203, 406, 203}));
        }
    }
    // Each sheet costs exactly these four calls. Mode 4 is the Win32 STRETCH_HALFTONE mode.
    std::vector<std::string> page = {"StartPage", "SetStretchBltMode 4", "StretchDIBits",
                                     "EndPage"};
    std::vector<std::string> expected = {"CreateDCW fake-printer",
                                         "StartDocW Bramblefield Order #7"};
    // Six sheets, 2 pages × 3 copies, all inside one StartDocW/EndDoc pair.
    for (int i = 0; i < 6; ++i)
        expected.insert(expected.end(), page.begin(), page.end());
    expected.insert(expected.end(), {"EndDoc", "DeleteDC"});
    EXPECT_EQ(gdi_calls(), expected);
}

TEST_F(WindowsPdfPrinting, PixelsReachGdiInTheOrderTheHeaderDeclares) {
    ASSERT_TRUE(print(test::red_pdf(), print_options("fake-printer")).ok());
    ASSERT_EQ(fake_spooler().draws.size(), 1u);
    // Bytes blue, green, red, alpha: pure red is 0xFFFF0000 as a 32-bit value.
    EXPECT_EQ(fake_spooler().draws[0].centre_pixel, 0xFFFF0000u);
}

// With no physical width, the printable area of 1000 × 1300 is used. The 812 × 1218 label is
// centred at (1000 − 812) / 2 = 94 and (1300 − 1218) / 2 = 41, and the offset of 25 does not shift
// it.
TEST_F(WindowsPdfPrinting, UsesThePrintableAreaWhenTheDriverReportsNoSheet) {
    fake_spooler().caps[PHYSICALWIDTH] = 0;
    fake_spooler().caps[PHYSICALOFFSETX] = 25;
    fake_spooler().caps[HORZRES] = 1000;
    fake_spooler().caps[VERTRES] = 1300;
    ASSERT_TRUE(print(test::label_pdf(), print_options("fake-printer")).ok());
    ASSERT_EQ(fake_spooler().draws.size(), 1u);
    const auto& d = fake_spooler().draws[0];
    EXPECT_EQ((std::vector<int>{d.x, d.y, d.w, d.h}), (std::vector<int>{94, 41, 812, 1218}));
}

// With only resolutions reported, each page is still started and ended (two EndPage calls), but
// nothing is drawn.
TEST_F(WindowsPdfPrinting, ADeviceWithoutAnyPageSizePrintsEmptyPages) {
    fake_spooler().caps = {{LOGPIXELSX, 300}, {LOGPIXELSY, 300}};
    ASSERT_TRUE(print(test::two_page_pdf(), print_options("fake-printer")).ok());
    EXPECT_TRUE(fake_spooler().draws.empty());
    EXPECT_EQ(std::count(fake_spooler().calls.begin(), fake_spooler().calls.end(), "EndPage"), 2);
}

// Covers both a malformed file and a password-protected one. Both must fail in parsing with the
// same message prefix before any spooler call is recorded.
TEST_F(WindowsPdfPrinting, AnInvalidDocumentNeverTouchesTheSpooler) {
    for (const std::string& pdf : {std::string("%PDF-1.4 garbage"), test::password_pdf()}) {
        fake_spooler().calls.clear();
        auto printed = print(pdf, print_options("fake-printer"));
        ASSERT_FALSE(printed.ok());
        EXPECT_EQ(printed.error().kind, PrintError::Kind::InvalidDocument);
        EXPECT_EQ(printed.error().display().rfind("invalid document: PDF failed to parse: ", 0),
                  0u);
        // gtest streams the message only when the check fails, so front() is read only when calls
        // is non-empty.
        EXPECT_TRUE(fake_spooler().calls.empty()) << fake_spooler().calls.front();
    }
}

// The name is absent from the fake's list. The lookup fails after the PDF is parsed, with no
// device call made.
TEST_F(WindowsPdfPrinting, AnUnlistedPrinterIsNotFoundAfterParsing) {
    auto printed = print(test::label_pdf(), print_options("\\\\elsewhere\\labels"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().display(), "printer not found: \\\\elsewhere\\labels");
    EXPECT_TRUE(gdi_calls().empty());
}

// Neither a printer name nor a default exists. The error must come before PDFium is bound, which
// the binder's bound() state shows.
TEST_F(WindowsPdfPrinting, NoPrinterAvailableComesBeforePdfium) {
    fake_spooler().default_printer.reset();
    pdfium::PdfiumBinder binder(pdfium::pdfium_lock());
    WindowsPrinter printer(PDFIUM_FOLDER, api_, binder);
    auto printed = printer.print_pdf(test::bytes(test::label_pdf()), print_options(std::nullopt));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), PrintError::no_printer_available());
    EXPECT_FALSE(binder.bound());
}

// Two printers share one binder: the failed bind leaves it unbound, so the next printer with the
// right folder binds successfully.
TEST_F(WindowsPdfPrinting, AMissingPdfiumIsReportedAndTriedAgainNextTime) {
    pdfium::PdfiumBinder binder(pdfium::pdfium_lock());
    WindowsPrinter without(PDFIUM_FOLDER / "no-such-folder", api_, binder);
    auto printed = without.print_pdf(test::bytes(test::label_pdf()), print_options("fake-printer"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().kind, PrintError::Kind::PrintFailed);
    // The last try, the bare name, could not be found either.
    EXPECT_EQ(printed.error().display(), "PDFium library unavailable: cannot load pdfium.dll: " +
                                             system_error_for(ERROR_MOD_NOT_FOUND).display());
    EXPECT_TRUE(gdi_calls().empty());

    WindowsPrinter with(PDFIUM_FOLDER, api_, binder);
    EXPECT_TRUE(with.print_pdf(test::bytes(test::label_pdf()), print_options("fake-printer")).ok());
    EXPECT_TRUE(binder.bound());
}

// A damaged page is found before StartDocW, so the DC is only created and deleted, even when
// copies are requested.
TEST_F(WindowsPdfPrinting, ADamagedLaterPageLeavesNoPrintJob) {
    struct Case {
        std::string pdf;
        std::uint32_t copies;
        std::string message;
    };
    const Case cases[] = {
        {test::damaged_second_page_pdf(), 1, "PDF render failed: page 2 of 2 could not be loaded"},
        {test::damaged_page_pdf(10, 7), 2, "PDF render failed: page 7 of 10 could not be loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fake_spooler().calls.clear();
        auto printed = print(c.pdf, print_options("fake-printer", c.copies));
        ASSERT_FALSE(printed.ok());
        EXPECT_EQ(printed.error(), PrintError::print_failed(c.message));
        EXPECT_EQ(gdi_calls(), (std::vector<std::string>{"CreateDCW fake-printer", "DeleteDC"}));
    }
}

// PDFium from the build folder, its page bitmaps counted and one refused.
class WindowsPdfPrintingWatched : public WindowsPdfPrinting {
  protected:
    // An ASSERT failure in SetUp ends the test before its body runs. Counters are cleared before
    // binding, so each test starts counting from zero.
    void SetUp() override {
        WindowsPdfPrinting::SetUp();
        test::bitmap_watch() = {};
        const std::vector<pdfium::LibraryTry> tries = {test::watched_pdfium([] {
            return WinNativeLibrary::load(
                (PDFIUM_FOLDER / L"pdfium.dll").make_preferred().wstring(), 0);
        })};
        auto bound = binder_.bind(tries);
        ASSERT_TRUE(bound.ok()) << bound.error().display();
    }
    Result<void, PrintError> print_watched(const std::string& pdf, const PrintOptions& options,
                                           std::uint64_t kept_pages_budget) {
        WindowsPrinter printer(PDFIUM_FOLDER, api_, binder_, kept_pages_budget);
        return printer.print_pdf(test::bytes(pdf), options);
    }
    // Initialised before SetUp runs, with the process-wide PDFium lock, so SetUp can bind it.
    pdfium::PdfiumBinder binder_{pdfium::pdfium_lock()};
};

TEST_F(WindowsPdfPrintingWatched, ABitmapThatCannotBeMadeAbortsTheSpoolerDocument) {
    // refuse_at counts from zero, so the seventh bitmap, page 7, is refused after six pages were
    // drawn.
    test::bitmap_watch().refuse_at = 6;  // page 7
    auto printed = print_watched(test::numbered_pages_pdf(10), print_options("fake-printer"),
                                 build::PDF_KEPT_PAGES_BUDGET);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(),
              PrintError::print_failed(
                  "PDF render failed: unknown PDFium error (no 406 × 203 bitmap for page 7)"));
    std::vector<std::string> expected = {"CreateDCW fake-printer", "StartDocW Bramblefield 1001"};
    for (int page = 0; page < 6; ++page)
        expected.insert(expected.end(),
                        {"StartPage", "SetStretchBltMode 4", "StretchDIBits", "EndPage"});
    // The document opened by StartDocW is ended with AbortDoc instead of EndDoc, then the DC is
    // deleted.
    expected.insert(expected.end(), {"AbortDoc", "DeleteDC"});
    EXPECT_EQ(gdi_calls(), expected);
}

// Over the budget every copy renders its pages again; under it the first
// copy's pages are drawn again. The spooler must not see the difference.
TEST_F(WindowsPdfPrintingWatched, CollatedCopiesOverTheBudgetMatchThoseUnderIt) {
    constexpr int pages = 5;
    constexpr std::uint32_t copies = 3;
    const std::string pdf = test::numbered_pages_pdf(pages);
    struct Run {
        std::vector<std::string> calls;
        std::vector<test::FakeSpooler::Draw> draws;
        int bitmaps = 0;
    };
    // Each run resets the fake, its device caps and the bitmap counters, so both runs start from
    // identical state.
    auto run = [&](std::uint64_t budget) {
        api_ = reset_fake_spooler();
        test::set_label_device(fake_spooler());
        test::bitmap_watch() = {};
        auto printed = print_watched(pdf, print_options("fake-printer", copies), budget);
        EXPECT_TRUE(printed.ok()) << printed.error().display();
        // No GDI printing call may be made while PDFium's process-wide lock is held.
        EXPECT_FALSE(fake_spooler().called_under_pdfium_lock);
        return Run{gdi_calls(), fake_spooler().draws, test::bitmap_watch().created};
    };
    // 406 × 203 pixels a page, 329,672 bytes: the five take 1,648,360.
    const Run kept = run(1648360);
    const Run rendered_again = run(1648359);
    EXPECT_EQ(kept.bitmaps, pages);
    EXPECT_EQ(rendered_again.bitmaps, pages * static_cast<int>(copies));

    EXPECT_EQ(rendered_again.calls, kept.calls);
    ASSERT_EQ(kept.draws.size(), pages * copies);
    EXPECT_EQ(rendered_again.draws, kept.draws);
    // Collated: 1 … 5, 1 … 5, 1 … 5, and every page its own picture.
    for (std::size_t i = 0; i < kept.draws.size(); ++i)
        EXPECT_EQ(kept.draws[i], kept.draws[i % pages]) << "sheet " << i + 1;
    // Each page's pixels must differ from page 1's, so a repeated picture cannot pass as
    // collation.
    for (std::size_t i = 1; i < pages; ++i)
        EXPECT_NE(kept.draws[i].pixels_hash, kept.draws[0].pixels_hash) << "page " << i + 1;
}

// A failed StartDoc reports the access-denied error in its record() form. No AbortDoc is issued,
// since no document was started.
TEST_F(WindowsPdfPrinting, AFailedStartDocIsReportedInRecordFormWithoutAbort) {
    fake_spooler().start_doc_fails = true;
    auto printed = print(test::label_pdf(), print_options("fake-printer"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(),
              PrintError::print_failed("StartDoc failed: " +
                                       system_error_for(ERROR_ACCESS_DENIED).record()));
    EXPECT_EQ(gdi_calls(), (std::vector<std::string>{"CreateDCW fake-printer",
                                                     "StartDocW Bramblefield 1001", "DeleteDC"}));
}

// The index counts from zero, so the second EndPage fails after two draws. The document is aborted
// instead of ended.
TEST_F(WindowsPdfPrinting, AFailedEndPageAbortsTheDocument) {
    fake_spooler().end_page_fails_at = 1;
    auto printed = print(test::two_page_pdf(), print_options("fake-printer", 2));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(),
              PrintError::print_failed("EndPage failed — job cancelled by the spooler?"));
    const auto calls = gdi_calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "AbortDoc");
    EXPECT_EQ(calls.back(), "DeleteDC");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndDoc"), 0);
    EXPECT_EQ(fake_spooler().draws.size(), 2u);
}

// A StretchDIBits result of 0 counts as a failure: the page is aborted before its EndPage.
TEST_F(WindowsPdfPrinting, StretchDibitsDrawingNothingAbortsTheDocument) {
    fake_spooler().stretch_result = 0;
    auto printed = print(test::label_pdf(), print_options("fake-printer"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), PrintError::print_failed("StretchDIBits drew nothing (result 0)"));
    const auto calls = gdi_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AbortDoc"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndPage"), 0);
}

// Through Wine's GDI and spooler into the real CUPS queues.
TEST(WindowsPdfPrintingUnderWine, AMissingQueueIsNotFound) {
    // Uses the real Win32 table with no fake.
    WindowsPrinter printer(PDFIUM_FOLDER);
    auto printed =
        printer.print_pdf(test::bytes(test::label_pdf()), print_options("bfp-no-such-queue"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().display(), "printer not found: bfp-no-such-queue");
}

}  // namespace
}  // namespace bfp
