/*
 * Renders fixture PDFs through the real PDFium library from the build folder and checks the page
 * bitmaps it produces. Each test goes through render(), which binds the library, opens the bytes
 * as a PdfDocument and renders every page at one resolution. pixel() reads one four-byte pixel for
 * spot checks. A missing library or a page that will not load comes back as a print failure, while
 * a document PDFium cannot open comes back as an invalid-document error.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/native_library_dl.h"
#include "printing/pdfium/pdf_document.h"
#include "support/pdf_fixtures.h"

namespace bfp {
namespace {

using pdfium::PdfDocument;
using pdfium::RenderedPage;

// The real PDFium from the build folder (scripts/lib/pdfium.sh fetches it).
pdfium::Pdfium real_pdfium() {
    const std::vector<pdfium::LibraryTry> tries = {[] {
        return DlNativeLibrary::load(std::string(BFP_TEST_PDFIUM_FOLDER) + "/libpdfium.so");
    }};
    // With a single loader in the list, a failed bind records a non-fatal test failure and returns
    // an empty Pdfium, which render() rejects if its api is null.
    auto bound = pdfium::process_pdfium().bind(tries);
    if (!bound)
        ADD_FAILURE() << bound.error().display();
    return bound.ok() ? *bound : pdfium::Pdfium{};
}

Result<std::vector<RenderedPage>, PrintError> render(const std::string& pdf, int dpi) {
    const auto pdfium = real_pdfium();
    if (pdfium.api == nullptr)
        return make_err(PrintError::print_failed("no PDFium"));
    const auto bytes = test::bytes(pdf);
    auto document = PdfDocument::open(pdfium, bytes);
    if (!document)
        return make_err(std::move(document).error());
    return document->render_pages(dpi, dpi);
}

std::uint32_t pixel(const RenderedPage& page, int x, int y) {
    std::uint32_t v = 0;
    // Pixels are four bytes each, row after row with no padding, so (x, y) starts at byte (y *
    // width + x) * 4. On a little-endian host, a blue, green, red, alpha pixel read as one word
    // becomes 0xAARRGGBB.
    std::memcpy(&v, page.pixels.data() + (static_cast<std::size_t>(y) * page.width + x) * 4, 4);
    return v;
}

TEST(PdfiumRender, ALabelRendersAtThePrinterResolution) {
    // The label is 4 by 6 inches: at 203 dpi that is 4 × 203 = 812 by 6 × 203 = 1218 pixels. The
    // frame probe at y = 203 * 10 / 72 = 28 lies 10 pt down, inside the 8–12 pt band.
    for (const auto& [dpi, w, h] :
         {std::tuple{203, 812, 1218}, std::tuple{300, 1200, 1800}, std::tuple{600, 2400, 3600}}) {
        auto pages = render(test::label_pdf(), dpi);
        ASSERT_TRUE(pages.ok()) << pages.error().display();
        ASSERT_EQ(pages->size(), 1u);
        EXPECT_EQ((*pages)[0].width, w);
        EXPECT_EQ((*pages)[0].height, h);
        EXPECT_EQ((*pages)[0].pixels.size(), static_cast<std::size_t>(w) * h * 4);
        // White background, black frame 8–12 pt from the edge.
        EXPECT_EQ(pixel((*pages)[0], 2, 2), 0xFFFFFFFFu);
        EXPECT_EQ(pixel((*pages)[0], w / 2, dpi * 10 / 72), 0xFF000000u);
    }
}

TEST(PdfiumRender, PixelsAreBlueGreenRedAlpha) {
    auto pages = render(test::red_pdf(), 72);
    ASSERT_TRUE(pages.ok()) << pages.error().display();
    const RenderedPage& page = (*pages)[0];
    // At 72 dpi one pixel is one point, so the page width in pixels equals its width in points and
    // (36, 36) is 36 pt in from each edge.
    const std::uint8_t* p = page.pixels.data() + (36 * page.width + 36) * 4;
    EXPECT_EQ(p[0], 0x00);  // blue
    EXPECT_EQ(p[1], 0x00);  // green
    EXPECT_EQ(p[2], 0xFF);  // red
    EXPECT_EQ(p[3], 0xFF);  // alpha
}

TEST(PdfiumRender, PagesKeepTheirOwnSizes) {
    auto pages = render(test::two_page_pdf(), 72);
    ASSERT_TRUE(pages.ok()) << pages.error().display();
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].width, 288);
    EXPECT_EQ((*pages)[1].width, 144);
    EXPECT_EQ((*pages)[1].height, 72);
}

TEST(PdfiumRender, ADamagedLaterPageFailsTheWholeDocument) {
    auto pages = render(test::damaged_second_page_pdf(), 72);
    ASSERT_FALSE(pages.ok());
    // One page that fails to load fails the whole call instead of returning the pages that did
    // render, and the text names the page and the count.
    EXPECT_EQ(pages.error(),
              PrintError::print_failed("PDF render failed: page 2 of 2 could not be loaded"));
}

TEST(PdfiumRender, DocumentsPdfiumCannotOpenAreInvalid) {
    struct Case {
        std::string pdf;
        std::string message;
    };
    const Case cases[] = {
        {"this is not a PDF", "PDF failed to parse: format error (not a PDF or damaged)"},
        {"", "PDF failed to parse: format error (not a PDF or damaged)"},
        {test::password_pdf(),
         "PDF failed to parse: password error (the document is protected by a password)"},
        {test::make_pdf({}), "PDF has no pages"},
    };
    // Garbage and empty input give the same format error, and a protected file gives the password
    // error. A PDF with zero pages opens but is still refused as having no pages.
    for (const Case& c : cases) {
        auto pages = render(c.pdf, 72);
        ASSERT_FALSE(pages.ok()) << c.message;
        EXPECT_EQ(pages.error(), PrintError::invalid_document(c.message));
    }
}

}  // namespace
}  // namespace bfp
