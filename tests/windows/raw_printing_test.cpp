/*
 * Tests WindowsPrinter::print_raw two ways. One path goes through the real spooler into a queue
 * whose output lands in a capture folder. The other uses a fake spooler that reset_fake_spooler
 * installs and the constructor receives. The fake records each API call as a string in calls, and
 * the bytes it accepted in written. Its knobs (write_portion, refused_datatypes, the fails_at and
 * stalls_at indices, default_printer) pick which spooler failures a case meets. The call log lets
 * a test check both which calls were made and their order. Each fake-based test resets the fake
 * first, because its record is read back through fake_spooler() after the job.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_spooler.h"
#include "platform/windows/windows_system_error.h"
#include "printing/windows/windows_printer.h"
#include "support/capture_queue.h"
#include "support/pdf_fixtures.h"
#include "support/print_options.h"

namespace bfp {
namespace {

using test::fake_spooler;
using test::print_options;
using test::reset_fake_spooler;

// One label ending in CRLF. Expected outputs are built by repeating this string, so each copy must
// arrive whole, with nothing inserted between copies.
const std::string ZPL =
    "^XA^FO50,50^A0N,40,40^FDBramblefield^FS^BY2^FO50,120^BCN,80,Y,N,N^FD1001^FS^XZ\r\n";

// Through Wine's spooler into the raw CUPS queue: the bytes arrive unchanged,
// once per copy.
TEST(WindowsRawPrinting, AZplJobArrivesByteForByteOncePerCopy) {
    // A unique title lets wait_for_capture pick this job's file out of anything else that reached
    // the queue.
    const std::string title = test::unique_title("raw-zpl");
    WindowsPrinter printer;
    // Three copies of one label, sent in a single print_raw call.
    auto printed = printer.print_raw(test::bytes(ZPL), print_options(test::LABEL_QUEUE, 3, title));
    ASSERT_TRUE(printed.ok()) << printed.error().display();
    const auto file = test::wait_for_capture(test::LABEL_QUEUE, title);
    ASSERT_TRUE(file) << "no job titled " << title << " reached "
                      << test::capture_folder(test::LABEL_QUEUE);
    // Three copies arrive as the label three times over in one captured file.
    EXPECT_EQ(test::read_file(*file), ZPL + ZPL + ZPL);
    // Deleting the captured file keeps the folder from growing across runs.
    std::filesystem::remove(*file);
}

TEST(WindowsRawPrinting, APrinterThatIsNotListedIsNotFoundAndNeverOpened) {
    auto api = reset_fake_spooler();
    WindowsPrinter printer(std::nullopt, api);
    // The names include a share-style path and the empty string. None of them is listed, so each
    // must fail as not found without an OpenPrinterW call for that name.
    for (const std::string name : {"bfp-missing", "\\\\attacker.example\\share", ""}) {
        // The log is cleared per name, so the count below reflects only this name's job.
        fake_spooler().calls.clear();
        auto printed = printer.print_raw(test::bytes(ZPL), print_options(name));
        ASSERT_FALSE(printed.ok());
        EXPECT_EQ(printed.error(), PrintError::printer_not_found(name));
        EXPECT_EQ(printed.error().display(), "printer not found: " + name);
        EXPECT_EQ(std::count(fake_spooler().calls.begin(), fake_spooler().calls.end(),
                             "OpenPrinterW " + name),
                  0);
    }
}

// Counts EnumPrintersW calls since the last clear and halves them with integer division, so four
// calls give two listings.
int listings() {
    // A listing is a size query and a fill: two EnumPrintersW calls.
    const auto& calls = fake_spooler().calls;
    return static_cast<int>(std::count(calls.begin(), calls.end(), "EnumPrintersW")) / 2;
}

// The printer report lists the printers; a job for one of them lists nothing
// again, a job for another lists afresh and then prints or is not found.
TEST(WindowsRawPrinting, AJobListsPrintersOnlyWhenItsPrinterWasNotListedLastTime) {
    // listings is the number of listings expected across both jobs when the job prints; prints
    // says whether each job should succeed.
    struct Case {
        const char* what;
        const wchar_t* added_after_report;  // appears in the spooler after the report
        std::string printer;
        int listings;
        bool prints;
    };
    // Traces: "listed" is known from the report, so neither job lists (0). "Added since the
    // report" makes the first job list once, and the second finds it there (1). "Never listed"
    // lists on every job.
    const Case cases[] = {
        {"listed", nullptr, "fake-printer", 0, true},
        {"added since the report", L"added-later", "added-later", 1, true},
        {"never listed", nullptr, "bfp-missing", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto api = reset_fake_spooler();
        WindowsPrinter printer(std::nullopt, api);
        // The report's listing must come before the printer is added, so that the report cannot
        // see the added name.
        ASSERT_TRUE(printer.list_printers().ok());
        if (c.added_after_report)
            fake_spooler().printers.push_back({c.added_after_report, L"Fake Driver"});
        // Cleared so the report's own EnumPrintersW calls are not counted below.
        fake_spooler().calls.clear();
        for (int job = 0; job < 2; ++job) {
            auto printed = printer.print_raw(test::bytes(ZPL), print_options(c.printer));
            EXPECT_EQ(printed.ok(), c.prints);
            if (!c.prints) {
                EXPECT_EQ(printed.error(), PrintError::printer_not_found(c.printer));
            }
        }
        // The second job finds a printer the first one listed; a missing one lists each time.
        EXPECT_EQ(listings(), c.prints ? c.listings : 2);
        // The fake is not reset between the two jobs, so written holds both jobs' bytes.
        EXPECT_EQ(fake_spooler().written, c.prints ? ZPL + ZPL : "");
    }
}

// Uses the real spooler, so this queue name must be absent from the system's printers.
TEST(WindowsRawPrinting, AMissingCupsQueueIsNotFound) {
    WindowsPrinter printer;
    auto printed = printer.print_raw(test::bytes(ZPL), print_options("bfp-no-such-queue"));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().display(), "printer not found: bfp-no-such-queue");
}

TEST(WindowsRawPrinting, NoPrinterAndNoDefaultIsNoPrinterAvailable) {
    auto api = reset_fake_spooler();
    // With no printer named in the options, print_raw falls back to the default printer. With the
    // default cleared, the result is "no printer available".
    fake_spooler().default_printer.reset();
    WindowsPrinter printer(std::nullopt, api);
    PrintOptions options;
    options.document_name = "Bramblefield 1001";
    auto printed = printer.print_raw(test::bytes(ZPL), options);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().display(), "no printer available");
}

TEST(WindowsRawPrinting, UsesTheDefaultPrinterAndOnePagePerCopyInOneDocument) {
    auto api = reset_fake_spooler();
    fake_spooler().write_portion = 7;  // the spooler takes the bytes in portions
    WindowsPrinter printer(std::nullopt, api);
    PrintOptions options;
    options.document_name = "Bramblefield Order #1001";
    options.copies = 2;
    ASSERT_TRUE(printer.print_raw(test::bytes(ZPL), options).ok());
    EXPECT_EQ(fake_spooler().written, ZPL + ZPL);
    EXPECT_EQ(fake_spooler().document_name, L"Bramblefield Order #1001");
    auto& calls = fake_spooler().calls;
    const auto open = std::find(calls.begin(), calls.end(), "OpenPrinterW fake-printer");
    ASSERT_NE(open, calls.end());
    // Keeps the calls from the open onward and drops WritePrinter, whose count depends on
    // write_portion. What remains must be one RAW document with a start/end page pair per copy,
    // ended and then closed.
    std::vector<std::string> spooled(open, calls.end());
    spooled.erase(std::remove(spooled.begin(), spooled.end(), "WritePrinter"), spooled.end());
    EXPECT_EQ(spooled,
              (std::vector<std::string>{"OpenPrinterW fake-printer", "StartDocPrinterW RAW",
                                        "StartPagePrinter", "EndPagePrinter", "StartPagePrinter",
                                        "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
    // Each write takes at most 7 bytes, so each copy needs ceil(size/7) writes, computed as
    // (size+6)/7. A 20-byte label, for example, would need 3 writes per copy and 6 for two copies.
    EXPECT_EQ(fake_spooler().write_calls, 2 * static_cast<int>((ZPL.size() + 6) / 7));
}

TEST(WindowsRawPrinting, ZeroCopiesPrintOnceAndAnEmptyDocumentStartsEmptyPages) {
    auto api = reset_fake_spooler();
    WindowsPrinter printer(std::nullopt, api);
    // A copy count of 0 still prints the label once.
    ASSERT_TRUE(printer.print_raw(test::bytes(ZPL), print_options("fake-printer", 0)).ok());
    EXPECT_EQ(fake_spooler().written, ZPL);

    // The reset makes the checks below see only the second job.
    reset_fake_spooler();
    // Empty data with two copies still starts two pages, writes nothing, and ends with the printer
    // closed.
    ASSERT_TRUE(printer.print_raw({}, print_options("fake-printer", 2)).ok());
    EXPECT_EQ(fake_spooler().write_calls, 0);
    EXPECT_EQ(fake_spooler().start_pages, 2);
    EXPECT_EQ(fake_spooler().calls.back(), "ClosePrinter");
}

TEST(WindowsRawPrinting, FallsBackToXpsPassWithoutReportingTheRefusal) {
    auto api = reset_fake_spooler();
    // RAW is refused once. The job retries with XPS_PASS exactly once, and the success leaves no
    // error behind.
    fake_spooler().refused_datatypes = {L"RAW"};
    WindowsPrinter printer(std::nullopt, api);
    ASSERT_TRUE(printer.print_raw(test::bytes(ZPL), print_options("fake-printer")).ok());
    const auto& calls = fake_spooler().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartDocPrinterW RAW"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartDocPrinterW XPS_PASS"), 1);
    EXPECT_EQ(fake_spooler().written, ZPL);
}

TEST(WindowsRawPrinting, BothDatatypesRefusedListsEachRefusalInOrder) {
    auto api = reset_fake_spooler();
    fake_spooler().refused_datatypes = {L"RAW", L"XPS_PASS"};
    WindowsPrinter printer(std::nullopt, api);
    auto printed = printer.print_raw(test::bytes(ZPL), print_options("fake-printer"));
    ASSERT_FALSE(printed.ok());
    // The expected text lists each refused datatype in the order tried, joined by "; ", with the
    // same system error record for each.
    const std::string record = system_error_for(ERROR_INVALID_DATATYPE).record();
    EXPECT_EQ(printed.error().display(),
              "StartDocPrinter failed — RAW: " + record + "; XPS_PASS: " + record);
    const auto& calls = fake_spooler().calls;
    // No document was started, so it is neither ended nor aborted; only the printer handle is
    // closed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndDocPrinter"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AbortPrinter"), 0);
    EXPECT_EQ(calls.back(), "ClosePrinter");
}

// An index of -1 turns that fault off. Indices count calls from zero, so write_fails_at 1 is the
// second write and start_page_fails_at 1 is the second page.
struct WriteFailure {
    const char* what;
    int write_fails_at;
    int write_stalls_at;
    int start_page_fails_at;
    std::string message;
};

class WindowsRawWriteFailure : public testing::TestWithParam<WriteFailure> {};

// A cut stream must not print: the started document is aborted, not ended.
TEST_P(WindowsRawWriteFailure, AbortsTheDocumentAndClosesThePrinter) {
    const WriteFailure& c = GetParam();
    auto api = reset_fake_spooler();
    // A portion the size of the label means one write per copy, so write indices match copy
    // indices.
    fake_spooler().write_portion = ZPL.size();
    fake_spooler().write_fails_at = c.write_fails_at;
    fake_spooler().write_stalls_at = c.write_stalls_at;
    fake_spooler().start_page_fails_at = c.start_page_fails_at;
    WindowsPrinter printer(std::nullopt, api);
    auto printed = printer.print_raw(test::bytes(ZPL), print_options("fake-printer", 2));
    ASSERT_FALSE(printed.ok()) << c.what;
    EXPECT_EQ(printed.error(), PrintError::print_failed(c.message)) << c.what;
    const auto& calls = fake_spooler().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AbortPrinter"), 1) << c.what;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndDocPrinter"), 0) << c.what;
    ASSERT_GE(calls.size(), 2u);
    // AbortPrinter must come immediately before the final ClosePrinter.
    EXPECT_EQ(calls[calls.size() - 2], "AbortPrinter") << c.what;
    EXPECT_EQ(calls.back(), "ClosePrinter") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsRawWriteFailure,
    testing::Values(WriteFailure{"second copy fails", 1, -1, -1,
                                 "WritePrinter failed: " +
                                     system_error_for(ERROR_PRINT_CANCELLED).display()},
                    WriteFailure{"no progress", -1, 0, -1, "WritePrinter made no progress"},
                    WriteFailure{"page refused", -1, -1, 1,
                                 "StartPagePrinter failed: " +
                                     system_error_for(ERROR_NOT_ENOUGH_MEMORY).display()}),
    [](const testing::TestParamInfo<WriteFailure>& param) {
        // gtest parameter names allow only letters, digits and underscores, so spaces in what
        // become underscores.
        std::string name = param.param.what;
        for (char& c : name)
            c = c == ' ' ? '_' : c;
        return name;
    });

}  // namespace
}  // namespace bfp
