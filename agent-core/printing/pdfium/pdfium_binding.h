#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "platform/native_library.h"
#include "printing/pdfium/pdfium_api.h"
#include "printing/printer_backend.h"

namespace bfp::pdfium {

// One way of loading the library: the loaded library, or why it failed.
using LibraryTry = std::function<Result<std::unique_ptr<NativeLibrary>, std::string>()>;

// A bound PDFium and the lock every call into it must hold: PDFium must not be
// entered by two threads at once, and two prints may run side by side.
struct Pdfium {
    const PdfiumApi* api = nullptr;
    std::mutex* lock = nullptr;
};

// Binds PDFium once: the first successful try resolves every function, calls
// FPDF_InitLibrary and stays bound (the library is never unloaded). A failed
// binding stores nothing, so the next print tries again.
class PdfiumBinder {
  public:
    explicit PdfiumBinder(std::mutex& lock) : lock_(lock) {}
    PdfiumBinder(const PdfiumBinder&) = delete;
    PdfiumBinder& operator=(const PdfiumBinder&) = delete;

    // PrintFailed "PDFium library unavailable: {}" with the last try's failure.
    Result<Pdfium, PrintError> bind(std::span<const LibraryTry> tries);
    bool bound() const { return api_.load(std::memory_order_acquire) != nullptr; }

  private:
    std::mutex& lock_;
    std::atomic<const PdfiumApi*> api_{nullptr};
    std::unique_ptr<NativeLibrary> library_;
    PdfiumApi table_{};
};

// The process-wide lock around every PDFium call (binding, rendering,
// closing); never held while the spooler or GDI printing is called.
std::mutex& pdfium_lock();
// The binding shared by every printer backend of the process.
PdfiumBinder& process_pdfium();

}  // namespace bfp::pdfium
