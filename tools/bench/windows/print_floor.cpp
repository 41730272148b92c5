// The floors the Windows agent's printing is compared with in scripts/bench:
// the least a Win32 program must do for the same job under the same Wine.
// Reads one command a line on standard input and answers each with one line
// ("done", or "failed WHAT") once the spooler has the whole document:
//   raw URL QUEUE TITLE     one loopback GET, then the bytes as a raw job
//   pdf URL QUEUE TITLE     one loopback GET, then page 1 rendered with
//                           pdfium.dll at the queue's resolution and drawn
//                           with StretchDIBits
//   pages FILE QUEUE TITLE  every page of a local PDF, one at a time:
//                           render one, draw one, free it
#include <windows.h>
#include <winhttp.h>
#include <winspool.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "printing/pdfium/pdfium_api.h"

namespace {

namespace pdf = bfp::pdfium;

std::wstring wide(const std::string& text) {
    // Returns early on empty input because a zero length would make the conversion call fail.
    if (text.empty())
        return {};
    // Two passes: the first call measures the UTF-16 length, the second fills a string of that
    // size.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// These deleters close WinHTTP, printer and DC handles when their owner leaves scope, including on
// every early return.
struct InternetCloser {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using unique_internet = std::unique_ptr<void, InternetCloser>;
struct PrinterCloser {
    void operator()(HANDLE h) const { ClosePrinter(h); }
};
using unique_printer = std::unique_ptr<void, PrinterCloser>;
struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using unique_dc = std::unique_ptr<HDC__, DcDeleter>;

// One session for the program's life, as the agent keeps one.
class Fetcher {
  public:
    // If the open fails, session_ stays null and every get returns false.
    Fetcher()
        : session_(WinHttpOpen(L"bfp-bench-floor", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {}

    // Splits the URL into host and path, and reuses the open connection while the host and port
    // stay the same. It then sends a GET and collects the body in 16 KiB reads.
    bool get(const std::string& url, std::string& body) {
        const std::wstring wurl = wide(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        wchar_t host[256] = {};
        wchar_t path[2048] = {};
        parts.lpszHostName = host;
        parts.dwHostNameLength = 256;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = 2048;
        if (!session_ || !WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts))
            return false;
        // Reconnects only when the target changes, so repeated GETs to one loopback port share one
        // connection.
        if (!connection_ || host_ != host || port_ != parts.nPort) {
            connection_.reset(WinHttpConnect(session_.get(), host, parts.nPort, 0));
            host_ = host;
            port_ = parts.nPort;
        }
        if (!connection_)
            return false;
        unique_internet request(WinHttpOpenRequest(connection_.get(), L"GET", path, nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   0));
        if (!request ||
            !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr))
            return false;
        body.clear();
        char buffer[16384];
        DWORD read = 0;
        // Ends when a read returns 0 bytes at the end of the body, or when a read fails.
        while (WinHttpReadData(request.get(), buffer, sizeof buffer, &read) && read > 0)
            body.append(buffer, read);
        return true;
    }

  private:
    unique_internet session_;
    unique_internet connection_;
    std::wstring host_;
    INTERNET_PORT port_ = 0;
};

// Spools the bytes as one page of a RAW document, so the spooler passes them unchanged to the
// printer.
bool spool_raw(const std::string& queue, const std::string& title, const std::string& bytes) {
    std::wstring name = wide(queue);
    HANDLE raw = nullptr;
    // Takes name.data() because OpenPrinterW wants a non-const pointer. The datatype array below
    // exists for the same reason.
    if (!OpenPrinterW(name.data(), &raw, nullptr))
        return false;
    const unique_printer printer(raw);
    std::wstring document = wide(title);
    wchar_t datatype[] = L"RAW";
    DOC_INFO_1W info{document.data(), nullptr, datatype};
    if (StartDocPrinterW(printer.get(), 1, reinterpret_cast<BYTE*>(&info)) == 0)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, even if WritePrinter itself succeeded.
    const bool ok = StartPagePrinter(printer.get()) &&
                    WritePrinter(printer.get(), const_cast<char*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()), &written) &&
                    written == bytes.size() && EndPagePrinter(printer.get());
    // EndDocPrinter runs even after a failed page, so the document is always closed. The result is
    // true only if both steps succeeded.
    return EndDocPrinter(printer.get()) && ok;
}

// The few PDFium functions a render needs, from the pdfium.dll beside the program.
class Pdfium {
  public:
    // All thirteen functions must resolve. PDFium is initialised only when they all did, and a
    // false result leaves the library uninitialised.
    bool load() {
        module_ = LoadLibraryW(L"pdfium.dll");
        if (!module_)
            return false;
        const bool bound = bind(api_.FPDF_InitLibrary, "FPDF_InitLibrary") &&
                           bind(api_.FPDF_LoadMemDocument64, "FPDF_LoadMemDocument64") &&
                           bind(api_.FPDF_GetPageCount, "FPDF_GetPageCount") &&
                           bind(api_.FPDF_LoadPage, "FPDF_LoadPage") &&
                           bind(api_.FPDF_GetPageWidthF, "FPDF_GetPageWidthF") &&
                           bind(api_.FPDF_GetPageHeightF, "FPDF_GetPageHeightF") &&
                           bind(api_.FPDFBitmap_CreateEx, "FPDFBitmap_CreateEx") &&
                           bind(api_.FPDFBitmap_FillRect, "FPDFBitmap_FillRect") &&
                           bind(api_.FPDF_RenderPageBitmap, "FPDF_RenderPageBitmap") &&
                           bind(api_.FPDFBitmap_GetBuffer, "FPDFBitmap_GetBuffer") &&
                           bind(api_.FPDFBitmap_Destroy, "FPDFBitmap_Destroy") &&
                           bind(api_.FPDF_ClosePage, "FPDF_ClosePage") &&
                           bind(api_.FPDF_CloseDocument, "FPDF_CloseDocument");
        if (bound)
            api_.FPDF_InitLibrary();
        return bound;
    }
    const pdf::PdfiumApi& api() const { return api_; }

  private:
    template <class F>
    bool bind(F& slot, const char* name) {
        // GetProcAddress returns a generic function pointer; the cast goes through void* to the
        // slot's own pointer type.
        slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
        return slot != nullptr;
    }
    HMODULE module_ = nullptr;
    pdf::PdfiumApi api_{};
};

// Prints pages [0, last) of the document: each page rendered at the printer's
// resolution, drawn at the page's corner and freed before the next.
bool print_pages(const Pdfium& pdfium, const std::string& bytes, const std::string& queue,
                 const std::string& title, int last) {
    const pdf::PdfiumApi& api = pdfium.api();
    const std::wstring printer = wide(queue);
    // A device context for the named printer. Its LOGPIXELS values set the render resolution.
    const unique_dc dc(CreateDCW(nullptr, printer.c_str(), nullptr, nullptr));
    if (!dc)
        return false;
    const int dpi_x = GetDeviceCaps(dc.get(), LOGPIXELSX);
    const int dpi_y = GetDeviceCaps(dc.get(), LOGPIXELSY);
    pdf::FPDF_DOCUMENT document = api.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    if (!document)
        return false;
    // A negative last means every page; run passes 1 for "pdf" and -1 for "pages". A page that
    // fails to load aborts the whole document.
    const int count = last < 0 ? api.FPDF_GetPageCount(document) : last;
    const std::wstring name = wide(title);
    DOCINFOW info{};
    info.cbSize = sizeof info;
    info.lpszDocName = name.c_str();
    bool ok = StartDocW(dc.get(), &info) > 0;
    for (int i = 0; ok && i < count; ++i) {
        pdf::FPDF_PAGE page = api.FPDF_LoadPage(document, i);
        if (!page) {
            ok = false;
            break;
        }
        // PDF sizes are in points of 1/72 inch. A 288-point-wide page at 600 dpi gives 288 × 600 /
        // 72 = 2400 pixels, and the +0.5 rounds to nearest.
        const int width = static_cast<int>(api.FPDF_GetPageWidthF(page) * dpi_x / 72.0f + 0.5f);
        const int height = static_cast<int>(api.FPDF_GetPageHeightF(page) * dpi_y / 72.0f + 0.5f);
        pdf::FPDF_BITMAP bitmap =
            api.FPDFBitmap_CreateEx(width, height, pdf::FPDFBitmap_BGRA, nullptr, 0);
        if (bitmap) {
            // Filled with opaque white first, because rendering draws onto the existing pixels.
            api.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
            api.FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, pdf::FPDF_ANNOT);
            BITMAPINFO header{};
            header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            header.bmiHeader.biWidth = width;
            // A negative height makes the DIB top-down, matching PDFium's row order so the page is
            // not drawn upside down.
            header.bmiHeader.biHeight = -height;
            header.bmiHeader.biPlanes = 1;
            // 32-bit BI_RGB reads each pixel as blue, green, red and an unused byte, which is the
            // memory order of FPDFBitmap_BGRA.
            header.bmiHeader.biBitCount = 32;
            header.bmiHeader.biCompression = BI_RGB;
            // Source and destination sizes match, so the bitmap is drawn 1:1 at the page's corner.
            ok = StartPage(dc.get()) > 0 &&
                 StretchDIBits(dc.get(), 0, 0, width, height, 0, 0, width, height,
                               api.FPDFBitmap_GetBuffer(bitmap), &header, DIB_RGB_COLORS,
                               SRCCOPY) > 0 &&
                 EndPage(dc.get()) > 0;
            // The bitmap and page are freed on each pass, so only one page's pixels exist at a
            // time.
            api.FPDFBitmap_Destroy(bitmap);
        } else {
            ok = false;
        }
        api.FPDF_ClosePage(page);
    }
    api.FPDF_CloseDocument(document);
    if (!ok) {
        // AbortDoc discards the partly spooled document instead of finishing it.
        AbortDoc(dc.get());
        return false;
    }
    return EndDoc(dc.get()) > 0;
}

bool read_file(const std::string& path, std::string& bytes) {
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to end of file sets fail as well as eof, so eof counts as success. A file that never
    // opened fails without eof and returns false.
    return static_cast<bool>(in) || in.eof();
}

// Runs one command; the failed step, or none.
const char* run(Fetcher& fetcher, Pdfium& pdfium, bool& pdfium_loaded, const std::string& command,
                const std::string& source, const std::string& queue, const std::string& title) {
    // PDFium is loaded on the first pdf or pages command, so raw-only sessions never touch the
    // DLL. After a failed load the flag stays false, so the next such command tries again.
    if ((command == "pdf" || command == "pages") && !pdfium_loaded) {
        pdfium_loaded = pdfium.load();
        if (!pdfium_loaded)
            return "pdfium.dll";
    }
    std::string bytes;
    if (command == "raw") {
        if (!fetcher.get(source, bytes))
            return "fetch";
        return spool_raw(queue, title, bytes) ? nullptr : "spool";
    }
    if (command == "pdf") {
        if (!fetcher.get(source, bytes))
            return "fetch";
        return print_pages(pdfium, bytes, queue, title, 1) ? nullptr : "print";
    }
    if (command == "pages") {
        if (!read_file(source, bytes))
            return "read";
        return print_pages(pdfium, bytes, queue, title, -1) ? nullptr : "print";
    }
    // An unknown command is answered "failed command".
    return "command";
}

}  // namespace

int main() {
    Fetcher fetcher;
    Pdfium pdfium;
    bool pdfium_loaded = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::string command, source, queue, title;
        // Source and queue are single words. The title is the rest of the line with leading spaces
        // skipped, so it may contain spaces.
        fields >> command >> source >> queue;
        std::getline(fields >> std::ws, title);
        const char* failed = run(fetcher, pdfium, pdfium_loaded, command, source, queue, title);
        // endl flushes, so the reader on the other end of the pipe gets each answer at once.
        std::cout << (failed ? std::string("failed ") + failed : std::string("done")) << std::endl;
    }
    return 0;
}
