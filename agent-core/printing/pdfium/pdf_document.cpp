/*
 * Wraps one PDFium document held in a heap State: open parses the bytes and keeps a form handle
 * only when the document has a form, page_sizes loads and measures each page without drawing it,
 * and render_page draws one page into a newly allocated pixel buffer. Each method takes the PDFium
 * lock from the Pdfium record for its own call only, and State's destructor closes form and
 * document under that lock. render_pages is page_sizes followed by render_page for each index.
 */
#include "printing/pdfium/pdf_document.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "printing/page_layout.h"

namespace bfp::pdfium {

struct PdfDocument::State {
    Pdfium pdfium;
    FPDF_DOCUMENT document = nullptr;
    FPDF_FORMHANDLE form = nullptr;
    FPDF_FORMFILLINFO form_info{};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // The document is null only when parsing failed; then nothing is open and no lock is
        // taken.
        if (document == nullptr)
            return;
        std::lock_guard hold(*pdfium.lock);
        // The form environment is left before the document it was made for is closed.
        if (form != nullptr)
            pdfium.api->FPDFDOC_ExitFormFillEnvironment(form);
        pdfium.api->FPDF_CloseDocument(document);
    }
};

namespace {

constexpr FPDF_DWORD WHITE = 0xFFFFFFFF;
constexpr int RENDER_FLAGS = FPDF_ANNOT;

// Deleters carry the bound function table, since PDFium's functions are resolved at run time
// rather than linked.
struct PageCloser {
    const PdfiumApi* api;
    void operator()(fpdf_page_t__* page) const { api->FPDF_ClosePage(page); }
};
using unique_page = std::unique_ptr<fpdf_page_t__, PageCloser>;

struct BitmapDestroyer {
    const PdfiumApi* api;
    void operator()(fpdf_bitmap_t__* bitmap) const { api->FPDFBitmap_Destroy(bitmap); }
};
using unique_bitmap = std::unique_ptr<fpdf_bitmap_t__, BitmapDestroyer>;

PrintError render_failed(const std::string& why) {
    return PrintError::print_failed("PDF render failed: " + why);
}

// Messages count pages from 1: index 2 of 5 reads "page 3 of 5 could not be loaded".
PrintError page_not_loaded(int index, int count) {
    return render_failed("page " + std::to_string(index + 1) + " of " + std::to_string(count) +
                         " could not be loaded");
}

// Called with the PDFium lock held and an open page that stays owned by the caller.
Result<RenderedPage, PrintError> render_open_page(const PdfiumApi& api, FPDF_FORMHANDLE form,
                                                  FPDF_PAGE page, int index, int dpi_x, int dpi_y) {
    const BitmapSize size =
        page_bitmap_size(api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page), dpi_x, dpi_y);
    auto no_bitmap = [&] {
        return make_err(render_failed("unknown PDFium error (no " + std::to_string(size.width) +
                                      " × " + std::to_string(size.height) + " bitmap for page " +
                                      std::to_string(index + 1) + ")"));
    };
    // Clamping to 0 keeps a negative width from turning into a huge unsigned row. With
    // page_bitmap_size's cap of 10000 a side, the worst is 40,000 bytes a row and 400,000,000 in
    // all, inside both bounds below.
    const std::uint64_t row = static_cast<std::uint64_t>(std::max(size.width, 0)) * 4;
    // PDFium's own bounds for a bitmap: a stride that fits an int, a size that
    // fits 32 bits.
    if (size.width <= 0 || size.height <= 0 || row > std::numeric_limits<int>::max() ||
        row * static_cast<std::uint64_t>(size.height) > std::numeric_limits<std::uint32_t>::max()) {
        return no_bitmap();
    }
    RenderedPage out;
    out.width = size.width;
    out.height = size.height;
    // PDFium draws straight into the page's own pixels, rows of exactly
    // width × 4 bytes as the bitmap header given to GDI assumes: no copy.
    try {
        out.pixels =
            PixelBuffer(static_cast<std::size_t>(row * static_cast<std::uint64_t>(size.height)));
    } catch (const std::bad_alloc&) {
        return make_err(render_failed("out of memory for page " + std::to_string(index + 1)));
    }
    // The bitmap writes into out.pixels; its handle is destroyed on return while out keeps the
    // pixels.
    unique_bitmap bitmap(api.FPDFBitmap_CreateEx(size.width, size.height, FPDFBitmap_BGRA,
                                                 out.pixels.data(), static_cast<int>(row)),
                         BitmapDestroyer{&api});
    if (!bitmap)
        return no_bitmap();
    // The one fill: the page is drawn over white, every byte written here.
    api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, size.width, size.height, WHITE);
    // Rotation 0, origin 0, 0 and the full bitmap size: the page fills the bitmap exactly.
    api.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, size.width, size.height, 0, RENDER_FLAGS);
    // Form fields are drawn after the page content, on top of it, and only when open kept a form
    // handle.
    if (form != nullptr)
        api.FPDF_FFLDraw(form, bitmap.get(), page, 0, 0, size.width, size.height, 0, RENDER_FLAGS);
    return out;
}

}  // namespace

// FPDF_ERR_SUCCESS and FPDF_ERR_UNKNOWN both fall to "unknown error".
const char* describe_load_error(unsigned long error) {
    switch (error) {
        case FPDF_ERR_FILE:
            return "file error (the data could not be read)";
        case FPDF_ERR_FORMAT:
            return "format error (not a PDF or damaged)";
        case FPDF_ERR_PASSWORD:
            return "password error (the document is protected by a password)";
        case FPDF_ERR_SECURITY:
            return "security error (unsupported security scheme)";
        case FPDF_ERR_PAGE:
            return "page error (a page was not found or is damaged)";
        default:
            return "unknown error";
    }
}

PdfDocument::PdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}

PdfDocument::~PdfDocument() = default;

bool PdfDocument::has_form() const {
    return state_ && state_->form != nullptr;
}

Result<PdfDocument, PrintError> PdfDocument::open(const Pdfium& pdfium,
                                                  std::span<const std::uint8_t> bytes) {
    // State goes on the heap before the form is set up, so the form_info address handed to PDFium
    // survives moves of PdfDocument.
    auto state = std::make_unique<State>();
    state->pdfium = pdfium;
    const PdfiumApi& api = *pdfium.api;
    std::lock_guard hold(*pdfium.lock);
    state->document = api.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    // On failure state is dropped with document null, so its destructor closes nothing.
    if (state->document == nullptr) {
        return make_err(PrintError::invalid_document(std::string("PDF failed to parse: ") +
                                                     describe_load_error(api.FPDF_GetLastError())));
    }
    // Version 2 matches the members declared in FPDF_FORMFILLINFO; the value-initialised record
    // leaves every callback slot null.
    state->form_info.version = 2;
    FPDF_FORMHANDLE form = api.FPDFDOC_InitFormFillEnvironment(state->document, &state->form_info);
    // The handle is kept only for a document that has a form; otherwise it is given back at once,
    // so has_form is false and rendering skips FPDF_FFLDraw.
    if (form != nullptr && api.FPDF_GetFormType(state->document) != FORMTYPE_NONE) {
        state->form = form;
    } else if (form != nullptr) {
        api.FPDFDOC_ExitFormFillEnvironment(form);
    }
    return PdfDocument(std::move(state));
}

Result<std::vector<BitmapSize>, PrintError> PdfDocument::page_sizes(int dpi_x, int dpi_y) const {
    const PdfiumApi& api = *state_->pdfium.api;
    std::lock_guard hold(*state_->pdfium.lock);
    std::vector<BitmapSize> sizes;
    // A count of 0 or below skips the loop and ends in "PDF has no pages".
    const int count = api.FPDF_GetPageCount(state_->document);
    for (int index = 0; index < count; ++index) {
        unique_page page(api.FPDF_LoadPage(state_->document, index), PageCloser{&api});
        // A missing first page stops the loop with no sizes, which reports "PDF has no pages"; a
        // missing later page is a render failure instead.
        if (!page) {
            if (index == 0)
                break;
            return make_err(page_not_loaded(index, count));
        }
        try {
            sizes.push_back(page_bitmap_size(api.FPDF_GetPageWidthF(page.get()),
                                             api.FPDF_GetPageHeightF(page.get()), dpi_x, dpi_y));
        } catch (const std::bad_alloc&) {
            return make_err(render_failed("out of memory for page " + std::to_string(index + 1)));
        }
    }
    if (sizes.empty())
        return make_err(PrintError::invalid_document("PDF has no pages"));
    return sizes;
}

Result<RenderedPage, PrintError> PdfDocument::render_page(int index, int dpi_x, int dpi_y) const {
    const PdfiumApi& api = *state_->pdfium.api;
    std::lock_guard hold(*state_->pdfium.lock);
    // page is declared after hold, so it is closed before the lock is released.
    unique_page page(api.FPDF_LoadPage(state_->document, index), PageCloser{&api});
    if (!page)
        return make_err(page_not_loaded(index, api.FPDF_GetPageCount(state_->document)));
    return render_open_page(api, state_->form, page.get(), index, dpi_x, dpi_y);
}

Result<std::vector<RenderedPage>, PrintError> PdfDocument::render_pages(int dpi_x,
                                                                        int dpi_y) const {
    auto sizes = page_sizes(dpi_x, dpi_y);
    if (!sizes)
        return make_err(std::move(sizes).error());
    std::vector<RenderedPage> pages;
    for (std::size_t index = 0; index < sizes->size(); ++index) {
        // Each render takes the lock on its own, so other PDFium users can run between pages.
        auto rendered = render_page(static_cast<int>(index), dpi_x, dpi_y);
        if (!rendered)
            return make_err(std::move(rendered).error());
        try {
            pages.push_back(std::move(rendered).value());
        } catch (const std::bad_alloc&) {
            return make_err(render_failed("out of memory for page " + std::to_string(index + 1)));
        }
    }
    return pages;
}

}  // namespace bfp::pdfium
