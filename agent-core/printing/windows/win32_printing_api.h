#pragma once

#include <windows.h>
#include <winspool.h>

namespace bfp {

// Every spooler and GDI function the Windows printer backend calls, as a
// table of function pointers that defaults to the real ones. Tests replace
// entries to produce failures Wine cannot (a refused datatype, a WritePrinter
// that makes no progress, a failing StartDocW). A replacement reports its
// error with SetLastError like the real function.
struct Win32PrintingApi {
    decltype(&::EnumPrintersW) EnumPrintersW = ::EnumPrintersW;
    decltype(&::GetDefaultPrinterW) GetDefaultPrinterW = ::GetDefaultPrinterW;
    decltype(&::OpenPrinterW) OpenPrinterW = ::OpenPrinterW;
    decltype(&::StartDocPrinterW) StartDocPrinterW = ::StartDocPrinterW;
    decltype(&::StartPagePrinter) StartPagePrinter = ::StartPagePrinter;
    decltype(&::WritePrinter) WritePrinter = ::WritePrinter;
    decltype(&::EndPagePrinter) EndPagePrinter = ::EndPagePrinter;
    decltype(&::EndDocPrinter) EndDocPrinter = ::EndDocPrinter;
    decltype(&::AbortPrinter) AbortPrinter = ::AbortPrinter;
    decltype(&::ClosePrinter) ClosePrinter = ::ClosePrinter;
    decltype(&::CreateDCW) CreateDCW = ::CreateDCW;
    decltype(&::GetDeviceCaps) GetDeviceCaps = ::GetDeviceCaps;
    decltype(&::StartDocW) StartDocW = ::StartDocW;
    decltype(&::StartPage) StartPage = ::StartPage;
    decltype(&::SetStretchBltMode) SetStretchBltMode = ::SetStretchBltMode;
    decltype(&::StretchDIBits) StretchDIBits = ::StretchDIBits;
    decltype(&::EndPage) EndPage = ::EndPage;
    decltype(&::EndDoc) EndDoc = ::EndDoc;
    decltype(&::AbortDoc) AbortDoc = ::AbortDoc;
    decltype(&::DeleteDC) DeleteDC = ::DeleteDC;
};

}  // namespace bfp
