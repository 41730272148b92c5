#include "fake_spooler.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>

#include "platform/windows/wide_text.h"
#include "printing/pdfium/pdfium_binding.h"
#include "support/pixel_hash.h"

namespace bfp::test {
namespace {

// Non-null handles that are handed back to the caller; every fake ignores the handle it is given,
// so only their identity matters.
HANDLE const FAKE_PRINTER = reinterpret_cast<HANDLE>(0x1001);
HDC const FAKE_DC = reinterpret_cast<HDC>(0x2002);

std::string narrow(const wchar_t* text) {
    // A null name is logged as "(null)", so the call log stays readable instead of the call
    // failing.
    return text ? win::narrow(text) : std::string("(null)");
}

void record(std::string call) {
    fake_spooler().calls.push_back(std::move(call));
}

// Asked from another thread, as the lock is not recursive.
void note_pdfium_lock() {
    // A failed try_lock means some thread holds the lock, not necessarily the caller. Once set,
    // the flag stays set until the next reset.
    const bool held = std::async(std::launch::async, [] {
                          std::unique_lock lock(pdfium::pdfium_lock(), std::try_to_lock);
                          return !lock.owns_lock();
                      }).get();
    if (held)
        fake_spooler().called_under_pdfium_lock = true;
}

// Bytes a wide string takes with its terminator; an absent string takes none. For example,
// L"Zebra" takes 6 × 2 = 12 bytes with 2-byte wchar_t.
std::size_t text_bytes(const std::optional<std::wstring>& text) {
    return text ? (text->size() + 1) * sizeof(wchar_t) : 0;
}

BOOL WINAPI fake_enum_printers(DWORD, LPWSTR, DWORD level, LPBYTE buffer, DWORD size,
                               LPDWORD needed, LPDWORD returned) {
    FakeSpooler& f = fake_spooler();
    record("EnumPrintersW");
    if (level != 2)
        return FALSE;
    // Needed size is all the records followed by every string, the same layout filled below. Two
    // printers, each with a five-letter name and no driver, need 2 × sizeof(PRINTER_INFO_2W) + 24
    // bytes.
    DWORD total = static_cast<DWORD>(f.printers.size() * sizeof(PRINTER_INFO_2W));
    for (const auto& p : f.printers)
        total += static_cast<DWORD>(text_bytes(p.name) + text_bytes(p.driver));
    // A non-zero override replaces the computed size, so a test can report a need that differs
    // from the real one.
    if (f.enum_needed_override != 0)
        total = f.enum_needed_override;
    *needed = total;
    *returned = 0;
    // The size check comes before enum_fails, so in the usual ask-size-then-fetch pattern the
    // first call still reports a size and only the second fails with access denied.
    if (buffer == nullptr || size < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (f.enum_fails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    auto* strings = buffer + f.printers.size() * sizeof(PRINTER_INFO_2W);
    // Copies one string into the area after the records and moves past it; an absent string leaves
    // the field null.
    auto place = [&](const std::optional<std::wstring>& text) -> wchar_t* {
        if (!text)
            return nullptr;
        auto* at = reinterpret_cast<wchar_t*>(strings);
        std::memcpy(at, text->c_str(), (text->size() + 1) * sizeof(wchar_t));
        strings += (text->size() + 1) * sizeof(wchar_t);
        return at;
    };
    for (std::size_t i = 0; i < f.printers.size(); ++i) {
        records[i] = PRINTER_INFO_2W{};
        records[i].pPrinterName = place(f.printers[i].name);
        records[i].pDriverName = place(f.printers[i].driver);
    }
    *returned = static_cast<DWORD>(f.printers.size());
    return TRUE;
}

BOOL WINAPI fake_get_default_printer(LPWSTR buffer, LPDWORD size) {
    FakeSpooler& f = fake_spooler();
    record("GetDefaultPrinterW");
    if (!f.default_printer) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Counted in wchar_t, terminator included. On a short buffer, *size is set to that need before
    // the call fails.
    const DWORD units = static_cast<DWORD>(f.default_printer->size() + 1);
    if (buffer == nullptr || *size < units) {
        *size = units;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, f.default_printer->c_str(), units * sizeof(wchar_t));
    return TRUE;
}

BOOL WINAPI fake_open_printer(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW) {
    record("OpenPrinterW " + narrow(name));
    *handle = FAKE_PRINTER;
    return TRUE;
}

DWORD WINAPI fake_start_doc_printer(HANDLE, DWORD level, LPBYTE info) {
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(info);
    // The datatype is logged before the level is checked, so rejected calls still appear in calls.
    record("StartDocPrinterW " + narrow(doc->pDatatype));
    if (level != 1)
        return 0;
    // A datatype in refused_datatypes fails the call the way a spooler that does not accept that
    // datatype would.
    if (fake_spooler().refused_datatypes.count(doc->pDatatype) != 0) {
        SetLastError(ERROR_INVALID_DATATYPE);
        return 0;
    }
    fake_spooler().document_name = doc->pDocName;
    return 42;
}

BOOL WINAPI fake_start_page_printer(HANDLE) {
    FakeSpooler& f = fake_spooler();
    record("StartPagePrinter");
    // Post-increment gives each call a zero-based index: with start_page_fails_at = 1, the second
    // page fails and later pages succeed.
    if (f.start_pages++ == f.start_page_fails_at) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI fake_write_printer(HANDLE, LPVOID data, DWORD size, LPDWORD written) {
    FakeSpooler& f = fake_spooler();
    const int call = f.write_calls++;
    record("WritePrinter");
    *written = 0;
    // Checked before the stall, so if both indexes name the same call, that call fails.
    if (call == f.write_fails_at) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    // A stalled call succeeds but writes 0 bytes, so a writer that loops until all its data is
    // written makes no progress on it.
    if (call == f.write_stalls_at)
        return TRUE;
    // write_portion caps the bytes accepted per call; a 10-byte write with a portion of 4 takes 4
    // and leaves the caller to send the other 6.
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, f.write_portion));
    f.written.append(static_cast<const char*>(data), n);
    *written = n;
    return TRUE;
}

BOOL WINAPI fake_end_page_printer(HANDLE) {
    record("EndPagePrinter");
    return TRUE;
}
BOOL WINAPI fake_end_doc_printer(HANDLE) {
    record("EndDocPrinter");
    return TRUE;
}
BOOL WINAPI fake_abort_printer(HANDLE) {
    record("AbortPrinter");
    return TRUE;
}
BOOL WINAPI fake_close_printer(HANDLE) {
    record("ClosePrinter");
    return TRUE;
}

HDC WINAPI fake_create_dc(LPCWSTR, LPCWSTR device, LPCWSTR, const DEVMODEW*) {
    record("CreateDCW " + narrow(device));
    return fake_spooler().create_dc_fails ? nullptr : FAKE_DC;
}

// Any index missing from caps reads as 0.
int WINAPI fake_get_device_caps(HDC, int index) {
    const auto& caps = fake_spooler().caps;
    const auto it = caps.find(index);
    return it == caps.end() ? 0 : it->second;
}

int WINAPI fake_start_doc(HDC, const DOCINFOW* info) {
    FakeSpooler& f = fake_spooler();
    record("StartDocW " + narrow(info->lpszDocName));
    note_pdfium_lock();
    if (f.start_doc_fails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    f.document_name = info->lpszDocName;
    return 7;
}

int WINAPI fake_start_page(HDC) {
    record("StartPage");
    note_pdfium_lock();
    return 1;
}

int WINAPI fake_set_stretch_blt_mode(HDC, int mode) {
    record("SetStretchBltMode " + std::to_string(mode));
    return 1;
}

int WINAPI fake_stretch_dibits(HDC, int x, int y, int w, int h, int, int, int bw, int bh,
                               const VOID* bits, const BITMAPINFO* info, UINT, DWORD) {
    FakeSpooler& f = fake_spooler();
    record("StretchDIBits");
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    auto pixel = [&](int px, int py) {
        std::uint32_t v = 0;
        std::memcpy(&v, pixels + (static_cast<std::size_t>(py) * bw + px) * 4, 4);
        return v;
    };
    // The header must describe the same bitmap, top row first.
    if (info->bmiHeader.biWidth != bw || info->bmiHeader.biHeight != -bh ||
        info->bmiHeader.biBitCount != 32)
        return 0;
    note_pdfium_lock();
    // Records the destination rectangle, the bitmap size, the top-left and centre pixels, and a
    // hash over all bw × bh × 4 bytes.
    f.draws.push_back({x, y, w, h, bw, bh, pixel(0, 0), pixel(bw / 2, bh / 2),
                       pixel_hash(pixels, static_cast<std::size_t>(bw) * bh * 4)});
    // Returns bh, the scan lines drawn, unless a test forces another result.
    return f.stretch_result.value_or(bh);
}

int WINAPI fake_end_page(HDC) {
    FakeSpooler& f = fake_spooler();
    record("EndPage");
    note_pdfium_lock();
    // gdi_pages gives each EndPage call a zero-based index, as start_pages does; the matching call
    // returns 0.
    return f.gdi_pages++ == f.end_page_fails_at ? 0 : 1;
}
int WINAPI fake_end_doc(HDC) {
    record("EndDoc");
    return 1;
}
int WINAPI fake_abort_doc(HDC) {
    record("AbortDoc");
    return 1;
}
BOOL WINAPI fake_delete_dc(HDC) {
    record("DeleteDC");
    return TRUE;
}

}  // namespace

FakeSpooler& fake_spooler() {
    // A function-local static, so there is one state per process, built on first use and shared by
    // every fake.
    static FakeSpooler state;
    return state;
}

Win32PrintingApi reset_fake_spooler() {
    // Assigning a fresh value clears all counters, records and failure settings left by earlier
    // tests.
    fake_spooler() = FakeSpooler{};
    Win32PrintingApi api;
    api.EnumPrintersW = fake_enum_printers;
    api.GetDefaultPrinterW = fake_get_default_printer;
    api.OpenPrinterW = fake_open_printer;
    api.StartDocPrinterW = fake_start_doc_printer;
    api.StartPagePrinter = fake_start_page_printer;
    api.WritePrinter = fake_write_printer;
    api.EndPagePrinter = fake_end_page_printer;
    api.EndDocPrinter = fake_end_doc_printer;
    api.AbortPrinter = fake_abort_printer;
    api.ClosePrinter = fake_close_printer;
    api.CreateDCW = fake_create_dc;
    api.GetDeviceCaps = fake_get_device_caps;
    api.StartDocW = fake_start_doc;
    api.StartPage = fake_start_page;
    api.SetStretchBltMode = fake_set_stretch_blt_mode;
    api.StretchDIBits = fake_stretch_dibits;
    api.EndPage = fake_end_page;
    api.EndDoc = fake_end_doc;
    api.AbortDoc = fake_abort_doc;
    api.DeleteDC = fake_delete_dc;
    return api;
}

void set_label_device(FakeSpooler& fake) {
    // A 203-dpi device whose 812 × 1218-dot page is 4 × 6 inches (812 / 203 = 4, 1218 / 203 = 6),
    // with zero offsets and a printable area equal to the whole page.
    fake.caps = {{LOGPIXELSX, 203},      {LOGPIXELSY, 203},    {PHYSICALWIDTH, 812},
                 {PHYSICALHEIGHT, 1218}, {PHYSICALOFFSETX, 0}, {PHYSICALOFFSETY, 0},
                 {HORZRES, 812},         {VERTRES, 1218}};
}

}  // namespace bfp::test
