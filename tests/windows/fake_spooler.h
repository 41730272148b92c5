#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "printing/windows/win32_printing_api.h"

namespace bfp::test {

// A recording stand-in for the spooler and GDI, for the failures Wine cannot
// produce. The backend reaches it through a Win32PrintingApi table; the state
// is process-wide because the table holds plain function pointers.
struct FakeSpooler {
    struct Printer {
        std::optional<std::wstring> name;
        std::optional<std::wstring> driver;
    };
    std::vector<Printer> printers = {{L"fake-printer", L"Fake Driver"}};
    std::optional<std::wstring> default_printer = L"fake-printer";
    DWORD enum_needed_override = 0;  // non-zero: the size query reports this
    bool enum_fails = false;         // the second enumeration fails

    // Raw printing.
    std::set<std::wstring> refused_datatypes;
    std::size_t write_portion = SIZE_MAX;  // bytes WritePrinter takes per call
    int write_fails_at = -1;               // index of the WritePrinter call that fails
    int write_stalls_at = -1;              // index of the call that reports 0 bytes
    int start_page_fails_at = -1;
    std::string written;
    int write_calls = 0;
    int start_pages = 0;

    // GDI printing.
    std::map<int, int> caps;
    bool create_dc_fails = false;
    bool start_doc_fails = false;
    int end_page_fails_at = -1;
    std::optional<int> stretch_result;  // overrides StretchDIBits' result
    int gdi_pages = 0;
    struct Draw {
        int x, y, w, h, bw, bh;
        std::uint32_t first_pixel;   // BGRA bytes of the top-left source pixel
        std::uint32_t centre_pixel;  // and of the centre
        std::uint64_t pixels_hash;   // of every source byte
        bool operator==(const Draw&) const = default;
    };
    std::vector<Draw> draws;
    std::wstring document_name;
    // Set when a GDI printing call came while PDFium's process-wide lock was
    // held (by any thread).
    bool called_under_pdfium_lock = false;

    // Every call in order: "OpenPrinterW fake-printer", "StartDocPrinterW RAW", …
    std::vector<std::string> calls;
};

FakeSpooler& fake_spooler();
// A fresh fake state and the table that reaches it.
Win32PrintingApi reset_fake_spooler();

// Common GDI capabilities: a 4 × 6 in sheet at 203 dpi, no margins.
void set_label_device(FakeSpooler& fake);

}  // namespace bfp::test
