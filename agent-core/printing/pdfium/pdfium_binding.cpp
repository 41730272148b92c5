/*
 * Binds PDFium once per process: each loader is tried in turn, every function in PdfiumApi is
 * resolved, and the finished table is published through an atomic pointer so later bind calls
 * return it without locking. The same mutex serialises binding and, through the Pdfium record,
 * every document call.
 */
#include "printing/pdfium/pdfium_binding.h"

#include <optional>
#include <string>

#include "util/immortal.h"

namespace bfp::pdfium {
namespace {

// A missing symbol leaves its slot untouched and records only the first missing name, but
// resolving goes on.
template <class F>
void take(const NativeLibrary& library, const char* name, F& slot,
          std::optional<std::string>& missing) {
    const NativeLibrary::Symbol symbol = library.symbol(name);
    if (symbol == nullptr) {
        if (!missing)
            missing = name;
        return;
    }
    slot = reinterpret_cast<F>(symbol);
}

// The name of the first function the library lacks, or none.
std::optional<std::string> resolve(const NativeLibrary& library, PdfiumApi& api) {
    std::optional<std::string> missing;
// #name turns the field name into the exported symbol's name, so each field is looked up by its
// own name.
#define BFP_PDFIUM_TAKE(name) take(library, #name, api.name, missing)
    BFP_PDFIUM_TAKE(FPDF_InitLibrary);
    BFP_PDFIUM_TAKE(FPDF_LoadMemDocument64);
    BFP_PDFIUM_TAKE(FPDF_GetLastError);
    BFP_PDFIUM_TAKE(FPDFDOC_InitFormFillEnvironment);
    BFP_PDFIUM_TAKE(FPDF_GetFormType);
    BFP_PDFIUM_TAKE(FPDFDOC_ExitFormFillEnvironment);
    BFP_PDFIUM_TAKE(FPDF_GetPageCount);
    BFP_PDFIUM_TAKE(FPDF_LoadPage);
    BFP_PDFIUM_TAKE(FPDF_GetPageWidthF);
    BFP_PDFIUM_TAKE(FPDF_GetPageHeightF);
    BFP_PDFIUM_TAKE(FPDFBitmap_CreateEx);
    BFP_PDFIUM_TAKE(FPDFBitmap_FillRect);
    BFP_PDFIUM_TAKE(FPDF_RenderPageBitmap);
    BFP_PDFIUM_TAKE(FPDF_FFLDraw);
    BFP_PDFIUM_TAKE(FPDFBitmap_GetWidth);
    BFP_PDFIUM_TAKE(FPDFBitmap_GetHeight);
    BFP_PDFIUM_TAKE(FPDFBitmap_GetBuffer);
    BFP_PDFIUM_TAKE(FPDFBitmap_GetStride);
    BFP_PDFIUM_TAKE(FPDFBitmap_Destroy);
    BFP_PDFIUM_TAKE(FPDF_ClosePage);
    BFP_PDFIUM_TAKE(FPDF_CloseDocument);
#undef BFP_PDFIUM_TAKE
    return missing;
}

}  // namespace

Result<Pdfium, PrintError> PdfiumBinder::bind(std::span<const LibraryTry> tries) {
    // Acquire pairs with the release store below, so a non-null pointer comes with a fully written
    // table_.
    if (const PdfiumApi* api = api_.load(std::memory_order_acquire))
        return Pdfium{api, &lock_};
    std::lock_guard hold(lock_);
    // Checked again under the lock: another thread may have bound while this one waited.
    if (const PdfiumApi* api = api_.load(std::memory_order_acquire))
        return Pdfium{api, &lock_};

    // Only the last failure is reported; with no tries at all this default stays.
    std::string failure = "no place to load it from";
    for (const LibraryTry& attempt : tries) {
        auto library = attempt();
        if (!library) {
            failure = std::move(library).error();
            continue;
        }
        PdfiumApi api{};
        if (auto missing = resolve(**library, api)) {
            failure = (*library)->describe() + " lacks the function " + *missing;
            continue;  // the library is unloaded here
        }
        // Initialised once, under the lock, before the table is published.
        api.FPDF_InitLibrary();
        // library_ keeps the library loaded so the resolved pointers stay valid.
        library_ = std::move(library).value();
        table_ = api;
        api_.store(&table_, std::memory_order_release);
        return Pdfium{&table_, &lock_};
    }
    return make_err(PrintError::print_failed("PDFium library unavailable: " + failure));
}

std::mutex& pdfium_lock() {
    static Immortal<std::mutex> lock;
    return lock.get();
}

PdfiumBinder& process_pdfium() {
    static Immortal<PdfiumBinder> binder(pdfium_lock());
    return binder.get();
}

}  // namespace bfp::pdfium
