#pragma once

#include <windows.h>

#include <memory>

#include "printing/windows/win32_printing_api.h"

namespace bfp {

// Owning types for the spooler and GDI handles, made the moment a handle is
// acquired; they release through the same function table that acquired it.

struct PrinterCloser {
    const Win32PrintingApi* api;
    void operator()(HANDLE printer) const { api->ClosePrinter(printer); }
};
using unique_printer = std::unique_ptr<void, PrinterCloser>;

struct DcDeleter {
    const Win32PrintingApi* api;
    void operator()(HDC dc) const { api->DeleteDC(dc); }
};
using unique_dc = std::unique_ptr<HDC__, DcDeleter>;

// A started spooler document of raw data: ended with EndDocPrinter when
// finished, otherwise cancelled with AbortPrinter so a cut stream (half a
// ZPL label) does not print.
class RawSpoolDocument {
  public:
    RawSpoolDocument(const Win32PrintingApi& api, HANDLE printer) : api_(&api), printer_(printer) {}
    RawSpoolDocument(const RawSpoolDocument&) = delete;
    RawSpoolDocument& operator=(const RawSpoolDocument&) = delete;
    ~RawSpoolDocument() {
        if (printer_ != nullptr)
            api_->AbortPrinter(printer_);
    }
    // Its result is ignored: the data is with the spooler either way.
    void finish() {
        api_->EndDocPrinter(printer_);
        printer_ = nullptr;
    }

  private:
    const Win32PrintingApi* api_;
    HANDLE printer_;
};

// A started GDI document: EndDoc when finished, otherwise AbortDoc, so no
// partial document is printed.
class GdiDocument {
  public:
    GdiDocument(const Win32PrintingApi& api, HDC dc) : api_(&api), dc_(dc) {}
    GdiDocument(const GdiDocument&) = delete;
    GdiDocument& operator=(const GdiDocument&) = delete;
    ~GdiDocument() {
        if (dc_ != nullptr)
            api_->AbortDoc(dc_);
    }
    // Its result is ignored, as a failed EndDoc leaves nothing to undo.
    void finish() {
        api_->EndDoc(dc_);
        dc_ = nullptr;
    }

  private:
    const Win32PrintingApi* api_;
    HDC dc_;
};

}  // namespace bfp
