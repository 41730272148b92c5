/*
 * Checks the embedded test-page PDF by writing its bytes to a temporary file and running the
 * command-line tools pdfinfo, pdffonts, pdftotext and pdfimages on it. Their text output is
 * compared with the expected metadata, fonts, text lines and image list. RenderedPage then
 * rasterises the page with pdftoppm at 72 dpi into a binary greyscale PGM, so that one pixel
 * equals one point. It probes single pixels and horizontal bands to check the border, the corner
 * dots and the centring of each text line.
 */
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_fixture.h"
#include "test_page/test_page_pdf.h"

namespace bfp::app {
namespace {

// Runs the command through the shell and returns everything it wrote to stdout, or an empty string
// if the pipe cannot be opened; the exit status is discarded, so tests judge only the output.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    // fread returns 0 at end of output or on error, and either ends the loop.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class TestPagePdf : public ::testing::Test {
  protected:
    void SetUp() override {
        file = dir.path() / "test-page.pdf";
        // Binary mode writes the bytes unchanged, with no line-ending translation.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(TEST_PAGE_PDF.data()),
                   static_cast<std::streamsize>(TEST_PAGE_PDF.size()));
    }
    test::TempDir dir;
    std::filesystem::path file;
};

TEST_F(TestPagePdf, IsOnePdf17PageOfFourBySixInchesWithItsTitle) {
    // With 2>&1 any tool error lands in the text, so it fails the find checks and shows in the
    // failure message.
    std::string info = run("pdfinfo '" + file.string() + "' 2>&1");
    EXPECT_NE(info.find("Title:           Bramblefield print agent test page\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    // 288 x 432 points is 4 x 6 inches at 72 points per inch.
    EXPECT_NE(info.find("Page size:       288 x 432 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("PDF version:     1.7\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Form:            none\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("Syntax Error"), std::string::npos) << info;
    // The first 9 bytes are the header line, newline included.
    EXPECT_EQ(std::string(TEST_PAGE_PDF.begin(), TEST_PAGE_PDF.begin() + 9), "%PDF-1.7\n");
}

TEST_F(TestPagePdf, UsesTheTwoStandardFontsNotEmbedded) {
    std::string fonts = run("pdffonts '" + file.string() + "' 2>&1");
    std::istringstream lines(fonts);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    // pdffonts prints a header and a dashed rule before one row per font, so four rows mean
    // exactly two fonts.
    ASSERT_EQ(rows.size(), 4u) << fonts;  // header, rule, two fonts
    auto fields = [](const std::string& row) {
        std::istringstream in(row);
        std::vector<std::string> f;
        for (std::string w; in >> w;)
            f.push_back(w);
        return f;
    };
    std::vector<std::string> names;
    // Rows from index 2 on are fonts; split on whitespace the type column becomes two fields,
    // "Type" and "1", so the encoding is field 3 and the embedded flag field 4.
    for (std::size_t i = 2; i < rows.size(); ++i) {
        auto f = fields(rows[i]);
        ASSERT_GE(f.size(), 7u) << rows[i];
        names.push_back(f[0]);
        EXPECT_EQ(f[1], "Type") << rows[i];
        EXPECT_EQ(f[2], "1") << rows[i];
        EXPECT_EQ(f[3], "WinAnsi") << rows[i];
        EXPECT_EQ(f[4], "no") << rows[i];  // not embedded
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Helvetica", "Helvetica-Bold"}));
}

TEST_F(TestPagePdf, ReadsAsTheSixLinesTopToBottom) {
    std::string text = run("pdftotext '" + file.string() + "' - 2>&1");
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // pdftotext separates text lines with blank lines and ends the page with a form feed; both
        // are dropped so only text lines are compared.
        if (!line.empty() && line != "\f")
            lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"BRAMBLEFIELD", "Print agent", "TEST PAGE",
                                               "If this page printed at 4 x 6 in / 102 x 152 mm",
                                               "with the border fully visible, your printer",
                                               "and media size are configured correctly."}))
        << text;
}

TEST_F(TestPagePdf, HasNoImagesAndACompressedContentStream) {
    // tail -n +3 drops the two header lines of pdfimages -list, so any remaining output would be
    // an image row.
    EXPECT_EQ(run("pdfimages -list '" + file.string() + "' 2>&1 | tail -n +3"), "");
    std::string bytes(TEST_PAGE_PDF.begin(), TEST_PAGE_PDF.end());
    EXPECT_NE(bytes.find("/Filter /FlateDecode"), std::string::npos);
    // The text operator sequence could appear in the raw bytes only if the content stream were
    // stored uncompressed.
    EXPECT_EQ(bytes.find("BT /F"), std::string::npos) << "content must not stand uncompressed";
}

// The page rendered at 72 dpi: one pixel per point, row 0 at the top.
class RenderedPage : public TestPagePdf {
  protected:
    void SetUp() override {
        TestPagePdf::SetUp();
        std::string prefix = (dir.path() / "page").string();
        // -singlefile writes prefix.pgm without a page-number suffix, which is the name opened
        // next.
        run("pdftoppm -r 72 -gray -singlefile '" + file.string() + "' '" + prefix + "'");
        std::ifstream in(prefix + ".pgm", std::ios::binary);
        std::string magic;
        int maxval = 0;
        in >> magic >> width >> height >> maxval;
        // The magic, width, height and maxval tokens are read as whitespace-separated fields; this
        // get consumes the single whitespace byte after maxval so the raster starts at the next
        // byte.
        in.get();
        // A greyscale PGM with maxval below 256 stores one byte per pixel, so the raster is width
        // * height bytes.
        pixels.resize(static_cast<std::size_t>(width * height));
        in.read(reinterpret_cast<char*>(pixels.data()),
                static_cast<std::streamsize>(pixels.size()));
        ASSERT_EQ(magic, "P5");
    }
    bool dark(int x, int y_from_bottom) const {
        // Callers give y from the bottom as in PDF coordinates; with height 432, y 0 maps to row
        // 431 and y 431 to row 0.
        int row = height - 1 - y_from_bottom;
        // 128 is the midpoint of the 0 to 255 grey range.
        return pixels[static_cast<std::size_t>(row * width + x)] < 128;
    }
    // Dark columns in a horizontal band of the page, inside the border.
    std::pair<int, int> ink_span(int y_low, int y_high) const {
        // Starting with left at width and right at -1 means a band with no ink returns left >
        // right, which callers test for.
        int left = width, right = -1;
        for (int y = y_low; y <= y_high; ++y) {
            // Skipping 16 columns on each side keeps the border lines at x 12 and 275 out of the
            // span.
            for (int x = 16; x < width - 16; ++x) {
                if (dark(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return {left, right};
    }
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

TEST_F(RenderedPage, BorderDotsAndCentredLines) {
    ASSERT_EQ(width, 288);
    ASSERT_EQ(height, 432);
    // The border runs 12 pt inside every edge; the page outside it is blank.
    for (int y : {50, 216, 400}) {
        // 275 is 287 - 12, the same inset from the right edge as 12 from the left; x 5 and 282 lie
        // outside the border.
        EXPECT_TRUE(dark(12, y)) << y;
        EXPECT_TRUE(dark(275, y)) << y;
        EXPECT_FALSE(dark(5, y)) << y;
        EXPECT_FALSE(dark(282, y)) << y;
    }
    for (int x : {50, 144, 240}) {
        // y 12 and 419 (431 - 12) are the bottom and top border lines.
        EXPECT_TRUE(dark(x, 12)) << x;
        EXPECT_TRUE(dark(x, 419)) << x;
    }
    // A dot 12 pt inside each corner of the border, white around it.
    for (auto [x, y] :
         {std::pair{24, 24}, std::pair{264, 24}, std::pair{24, 408}, std::pair{264, 408}}) {
        EXPECT_TRUE(dark(x, y)) << x << "," << y;
        // Pixels 6 pt to the right of and above each dot must be white, which bounds the dot's
        // size.
        EXPECT_FALSE(dark(x + 6, y)) << x << "," << y;
        EXPECT_FALSE(dark(x, y + 6)) << x << "," << y;
    }
    // Each text line sits on its baseline and is centred on the page.
    struct Line {
        int baseline;
        int cap;  // approximate cap height in points
    };
    for (const Line& l :
         {Line{342, 18}, Line{314, 11}, Line{246, 24}, Line{186, 7}, Line{170, 7}, Line{154, 7}}) {
        // The band runs from the baseline up by the cap height; its ink centre, (left + right) /
        // 2, must be within 3 pt of 144, half of the 288 pt width.
        auto [left, right] = ink_span(l.baseline, l.baseline + l.cap);
        ASSERT_LT(left, right) << "no ink on the line at " << l.baseline;
        EXPECT_NEAR((left + right) / 2.0, 144.0, 3.0) << l.baseline;
    }
    // Nothing between the lines and the dots.
    auto [l1, r1] = ink_span(60, 140);
    // The band 60 to 140 lies between the bottom dots at 24 and the lowest baseline at 154; no ink
    // there leaves l1 > r1.
    EXPECT_GT(l1, r1) << "unexpected ink in the lower part";
}

}  // namespace
}  // namespace bfp::app
