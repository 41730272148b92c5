/*
 * Wraps a loaded PDFium library so that its bitmap-creation entry point runs through a
 * process-wide counter in bitmap_watch(). watched_pdfium wraps a LibraryTry, and when the loader
 * yields a library, WatchedLibrary answers symbol lookups. For FPDFBitmap_CreateEx it saves the
 * real function in real_create_bitmap and hands back watched_create_bitmap instead. Each call then
 * bumps created and returns null on the one call whose earlier count equals refuse_at.
 */
#include "support/watched_pdfium.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "printing/pdfium/pdfium_api.h"

namespace bfp::test {
namespace {

using CreateBitmap = std::remove_pointer_t<decltype(pdfium::PdfiumApi::FPDFBitmap_CreateEx)>;
CreateBitmap* real_create_bitmap = nullptr;

pdfium::FPDF_BITMAP watched_create_bitmap(int width, int height, int format, void* first_scan,
                                          int stride) {
    BitmapWatch& watch = bitmap_watch();
    // The post-increment compares the count from before this call. With refuse_at 2, the third
    // call (created 2) is refused, and the default -1 never matches. Refused calls still count.
    if (watch.created++ == watch.refuse_at)
        return nullptr;
    return real_create_bitmap(width, height, format, first_scan, stride);
}

class WatchedLibrary final : public NativeLibrary {
  public:
    explicit WatchedLibrary(std::unique_ptr<NativeLibrary> real) : real_(std::move(real)) {}
    Symbol symbol(const char* name) const override {
        const Symbol found = real_->symbol(name);
        if (found == nullptr || std::string_view(name) != "FPDFBitmap_CreateEx")
            return found;
        // The real pointer is stored before the wrapper is returned, because the wrapper calls
        // through it. A later lookup of the same name overwrites it.
        real_create_bitmap = reinterpret_cast<CreateBitmap*>(found);
        return reinterpret_cast<Symbol>(&watched_create_bitmap);
    }
    std::string describe() const override { return real_->describe() + " (watched)"; }

  private:
    std::unique_ptr<NativeLibrary> real_;
};

}  // namespace

BitmapWatch& bitmap_watch() {
    static BitmapWatch watch;
    return watch;
}

pdfium::LibraryTry watched_pdfium(pdfium::LibraryTry real) {
    return [real = std::move(real)]() -> Result<std::unique_ptr<NativeLibrary>, std::string> {
        auto library = real();
        if (!library)
            return make_err(std::move(library).error());
        return std::unique_ptr<NativeLibrary>(
            std::make_unique<WatchedLibrary>(std::move(library).value()));
    };
}

}  // namespace bfp::test
