/*
 * Tests WindowsPrinter's printer listing and default-printer lookup, first against Wine's real
 * spooler and then against the FakeSpooler for empty, failing and malformed enumerations. It also
 * covers the wide-text and system-error helpers those paths use. Each fake test starts from
 * reset_fake_spooler and passes the returned table to a WindowsPrinter with no PDFium folder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_spooler.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_system_error.h"
#include "printing/windows/windows_printer.h"
#include "support/capture_queue.h"

namespace bfp {
namespace {

using test::fake_spooler;
using test::reset_fake_spooler;

// Wine's spooler lists the machine's CUPS queues (scripts/lib/cups.sh).
TEST(WindowsPrinterList, ListsTheCupsQueuesAndMarksTheDefault) {
    WindowsPrinter printer;
    auto printers = printer.list_printers();
    ASSERT_TRUE(printers.ok()) << printers.error().display();
    // Finds a printer by exact name.
    auto find = [&](const char* name) {
        return std::find_if(printers->begin(), printers->end(),
                            [&](const PrinterInfo& p) { return p.name == name; });
    };
    const auto label = find(test::LABEL_QUEUE);
    const auto office = find(test::OFFICE_QUEUE);
    ASSERT_NE(label, printers->end()) << "the CUPS queue " << test::LABEL_QUEUE << " is not set up";
    ASSERT_NE(office, printers->end())
        << "the CUPS queue " << test::OFFICE_QUEUE << " is not set up";
    EXPECT_TRUE(office->is_default);
    EXPECT_FALSE(label->is_default);
    EXPECT_TRUE(office->driver.has_value());
    EXPECT_EQ(printer.windows_default_printer(), std::optional<std::string>(test::OFFICE_QUEUE));
}

// An empty printer list makes the size query report nothing needed. The result is an empty list,
// and GetDefaultPrinterW is never called.
TEST(WindowsPrinterList, AnEmptySizeQueryIsAnEmptyListNotAnError) {
    auto api = reset_fake_spooler();
    fake_spooler().printers.clear();
    WindowsPrinter printer(std::nullopt, api);
    auto printers = printer.list_printers();
    ASSERT_TRUE(printers.ok());
    EXPECT_TRUE(printers->empty());
    // Only the size query ran: no default printer was read for nothing.
    EXPECT_EQ(fake_spooler().calls, std::vector<std::string>{"EnumPrintersW"});
}

// Only the second, data-reading enumeration fails. The message carries the HRESULT form of
// ERROR_ACCESS_DENIED, 0x80070005.
TEST(WindowsPrinterList, ASecondEnumerationFailureIsReportedWithTheSystemText) {
    auto api = reset_fake_spooler();
    fake_spooler().enum_fails = true;
    WindowsPrinter printer(std::nullopt, api);
    auto printers = printer.list_printers();
    ASSERT_FALSE(printers.ok());
    EXPECT_EQ(printers.error().kind, PrintError::Kind::PrintFailed);
    EXPECT_EQ(printers.error().display(),
              "EnumPrinters failed: " + system_error_for(ERROR_ACCESS_DENIED).display());
    EXPECT_NE(printers.error().display().find("(0x80070005)"), std::string::npos);
}

// 0xD800 is an unpaired high surrogate. A missing or unconvertible name drops the entry, while a
// missing or unconvertible driver becomes nullopt. The default is matched case-sensitively, so
// only "Zebra" is marked.
TEST(WindowsPrinterList, SkipsInvalidNamesDropsInvalidDriversAndMatchesTheDefaultExactly) {
    auto api = reset_fake_spooler();
    const wchar_t broken[] = {L'B', static_cast<wchar_t>(0xD800), L'\0'};
    fake_spooler().printers = {
        {std::nullopt, L"No Name Driver"},      {std::wstring(broken), L"Driver"},
        {L"zebra", std::wstring(broken)},       {L"Zebra", std::nullopt},
        {L"\\\\server\\Étiquettes", L"Shared"},
    };
    fake_spooler().default_printer = L"Zebra";
    WindowsPrinter printer(std::nullopt, api);
    auto printers = printer.list_printers();
    ASSERT_TRUE(printers.ok());
    const std::vector<PrinterInfo> expected = {
        {"zebra", std::nullopt, false},
        {"Zebra", std::nullopt, true},
        {"\\\\server\\Étiquettes", "Shared", false},
    };
    EXPECT_EQ(*printers, expected);
}

// An unpaired low surrogate in the default name becomes U+FFFD (UTF-8 EF BF BD) instead of
// failing. An unset default gives nullopt.
TEST(WindowsPrinterList, ADefaultNameIsConvertedLeniently) {
    auto api = reset_fake_spooler();
    const wchar_t broken[] = {L'B', static_cast<wchar_t>(0xDC00), L'\0'};
    fake_spooler().default_printer = std::wstring(broken);
    WindowsPrinter printer(std::nullopt, api);
    EXPECT_EQ(printer.windows_default_printer(), std::optional<std::string>("B\xEF\xBF\xBD"));
    fake_spooler().default_printer.reset();
    EXPECT_EQ(printer.windows_default_printer(), std::nullopt);
}

// to_wide keeps embedded NULs, so 3 bytes give 3 wide characters. System errors carry the HRESULT
// code and a message with no trailing newline, and code 0 gives an empty message.
TEST(WindowsText, ToWideKeepsEmbeddedZerosAndSystemErrorsHaveTheirText) {
    const std::wstring wide = win::to_wide(std::string("a\0b", 3));
    EXPECT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[1], L'\0');
    EXPECT_EQ(win::to_wide("Étiquette"), L"Étiquette");

    const SystemError denied = system_error_for(ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied.code, 0x80070005u);
    EXPECT_FALSE(denied.message.empty());
    EXPECT_NE(denied.message.back(), '\n');
    EXPECT_EQ(system_error_for(0), (SystemError{0, ""}));
}

}  // namespace
}  // namespace bfp
