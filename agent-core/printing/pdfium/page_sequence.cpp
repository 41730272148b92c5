/*
 * Plans one print from the page sizes alone, then walks copies and pages in collated order, having
 * the document render each page and handing it to the caller's sheet.
 */
#include "printing/pdfium/page_sequence.h"

#include <algorithm>
#include <new>
#include <vector>

namespace bfp::pdfium {

// Each factor widens to 64 bits first: a full 10000 × 10000 page is 400,000,000 bytes, and twenty
// of them exceed 32 bits.
std::uint64_t rendered_bytes(std::span<const BitmapSize> sizes) {
    std::uint64_t total = 0;
    for (const BitmapSize& size : sizes)
        total +=
            static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
    return total;
}

Result<PageSequence, PrintError> PageSequence::prepare(const PdfDocument& document, int dpi_x,
                                                       int dpi_y, std::uint32_t copies,
                                                       std::uint64_t kept_pages_budget) {
    auto sizes = document.page_sizes(dpi_x, dpi_y);
    if (!sizes)
        return make_err(std::move(sizes).error());
    PageSequence sequence;
    sequence.document_ = &document;
    sequence.dpi_x_ = dpi_x;
    sequence.dpi_y_ = dpi_y;
    // Zero copies prints one.
    sequence.copies_ = std::max<std::uint32_t>(copies, 1);
    sequence.page_count_ = sizes->size();
    // With one copy nothing would reuse a kept page, so none is kept.
    sequence.keep_pages_ = sequence.copies_ > 1 && rendered_bytes(*sizes) <= kept_pages_budget;
    return sequence;
}

Result<void, PrintError> PageSequence::print(const Sheet& sheet) const {
    std::vector<RenderedPage> kept;
    bool keep = keep_pages_;
    if (keep) {
        // Without room for the list the copies are rendered again instead.
        try {
            kept.reserve(page_count_);
        } catch (const std::bad_alloc&) {
            keep = false;
        }
    }
    for (std::uint32_t copy = 0; copy < copies_; ++copy) {
        for (std::size_t index = 0; index < page_count_; ++index) {
            // Copy 0 pushed every page in index order, so kept[index] holds this page.
            if (copy > 0 && keep) {
                if (auto drawn = sheet(kept[index]); !drawn)
                    return drawn;
                continue;
            }
            auto page = document_->render_page(static_cast<int>(index), dpi_x_, dpi_y_);
            if (!page)
                return make_err(std::move(page).error());
            if (auto drawn = sheet(*page); !drawn)
                return drawn;
            // Only copy 0 gets here with keep set; the reserve above means these pushes do not
            // reallocate.
            if (keep)
                kept.push_back(std::move(page).value());
        }
    }
    return {};
}

}  // namespace bfp::pdfium
