// A PDF document through PDFium as far as the printer backends drive it:
// open (with its form environment), page count, every page rendered, at a
// low resolution so each bitmap stays small.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/linux/native_library_dl.h"
#include "printing/pdfium/pdf_document.h"

namespace {

constexpr int FUZZ_DPI = 12;

bfp::pdfium::Pdfium bound_pdfium() {
    static const bfp::pdfium::Pdfium pdfium = [] {
        const std::vector<bfp::pdfium::LibraryTry> tries = {[] {
            return bfp::DlNativeLibrary::load(std::string(BFP_FUZZ_PDFIUM_FOLDER) +
                                              "/libpdfium.so");
        }};
        auto bound = bfp::pdfium::process_pdfium().bind(tries);
        if (!bound) {
            std::fprintf(stderr, "%s\n", bound.error().display().c_str());
            std::abort();
        }
        return *bound;
    }();
    return pdfium;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pdfium = bound_pdfium();
    auto document = bfp::pdfium::PdfDocument::open(pdfium, {data, size});
    if (!document)
        return 0;
    auto pages = document->render_pages(FUZZ_DPI, FUZZ_DPI);
    if (pages) {
        for (const auto& page : *pages) {
            bfp::fuzz::require(page.pixels.size() == static_cast<std::size_t>(page.width) *
                                                         static_cast<std::size_t>(page.height) * 4,
                               "a rendered page holds width × height pixels");
        }
    }
    return 0;
}
