/*
 * Builds small PDF files as strings for printing tests. make_pdf and damaged_page_pdf lay out
 * numbered objects: catalog, page tree, font, then a page and its content stream for each page.
 * write_objects serializes them with byte offsets, a cross-reference table and a trailer whose
 * /Root is always object 1. The other fixtures are fixed page sets passed through make_pdf.
 */
#include "support/pdf_fixtures.h"

#include <cstdio>

namespace bfp::test {
namespace {

std::string number(double v) {
    char buffer[32];
    // %g writes whole numbers without a decimal point: 288 gives "288" and 7.5 gives "7.5".
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// Writes the objects 1 … n with a correct cross-reference table.
std::string write_objects(const std::vector<std::string>& objects,
                          const std::string& trailer_extra) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each object's start offset is recorded before it is appended, so the xref table lists
        // the offsets in object order.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 is the free head of the list, so both the table and /Size count the objects plus 1.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        // Each xref entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit
        // generation, a space, n, a space and a newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
           trailer_extra + ">>\n";
    out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

std::string make_pdf(const std::vector<PdfPage>& pages, const std::string& trailer_extra,
                     const std::vector<std::string>& extra_objects) {
    // 1 catalog, 2 page tree, 3 font, then a page and its content per page.
    std::vector<std::string> objects(3);
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // With two pages, the pages are objects 4 and 6 and their contents 5 and 7; the catalog,
        // tree and font fill the first three slots afterwards.
        const std::size_t page_id = 4 + 2 * i;
        kids += std::to_string(page_id) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                          number(pages[i].width_pt) + " " + number(pages[i].height_pt) +
                          "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(page_id + 1) + " 0 R >>");
        objects.push_back(stream(pages[i].content));
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Extra objects follow the pages. In password_pdf, with one page, the encryption dictionary
    // becomes object 6, which its /Encrypt 6 0 R refers to.
    objects.insert(objects.end(), extra_objects.begin(), extra_objects.end());
    return write_objects(objects, trailer_extra);
}

std::string label_pdf() {
    std::string content = "0 g 4 w 10 10 268 412 re S\n";
    content += "BT /F1 26 Tf 28 370 Td (BRAMBLEFIELD) Tj ET\n";
    content += "BT /F1 14 Tf 28 340 Td (Order #1001 - 4 x 6 label) Tj ET\n";
    // Bars of varying widths, like a code 128 symbol.
    const int widths[] = {3, 1, 2, 4, 1, 3, 2, 1, 4, 2, 1, 3, 1, 2, 4, 1, 2, 3, 1, 4, 2, 1, 3, 2};
    double x = 34;
    for (std::size_t i = 0; i < std::size(widths); ++i) {
        // Even entries are bars and odd ones are gaps, and x advances by width × 2.5 + 2 for both.
        // So the first bar spans 34 to 41.5, x becomes 43.5, the gap moves it to 48, and the
        // second bar starts there.
        if (i % 2 == 0)
            content += number(x) + " 120 " + number(widths[i] * 2.5) + " 150 re f\n";
        x += widths[i] * 2.5 + 2;
    }
    return make_pdf({{288, 432, content}});
}

std::string two_page_pdf() {
    return make_pdf({{288, 432, "0 g 20 20 100 100 re f"}, {144, 72, "0 g 10 10 20 20 re f"}});
}

std::string red_pdf() {
    return make_pdf({{72, 72, "1 0 0 rg 0 0 72 72 re f"}});
}

std::string damaged_second_page_pdf() {
    return damaged_page_pdf(2, 2);
}

std::string damaged_page_pdf(int count, int damaged) {
    // The damaged entry of the page tree is no page at all: no MediaBox
    // anywhere to inherit and a broken type.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int page = 1; page <= count; ++page) {
        const std::size_t id = objects.size() + 1;
        kids += std::to_string(id) + " 0 R ";
        if (page == damaged) {
            // The damaged entry still fills two object slots, so every later page and its content
            // keep the ids the page tree lists.
            objects.push_back("(not a page)");
            objects.push_back(stream(""));
            continue;
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents " +
                          std::to_string(id + 1) + " 0 R >>");
        objects.push_back(stream("0 g 20 20 100 100 re f"));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return write_objects(objects, "");
}

std::string numbered_pages_pdf(int count) {
    std::vector<PdfPage> pages;
    for (int page = 1; page <= count; ++page) {
        // Page 1's number bar sits at x = 4, under the reference bar; page 3's sits at 4 + 2 × 4.5
        // = 13.
        const double x = 4 + NUMBERED_PAGE_STEP_PT * (page - 1);
        pages.push_back({144, 72, "0 g 4 40 3 24 re f " + number(x) + " 8 3 24 re f"});
    }
    return make_pdf(pages);
}

std::string password_pdf() {
    // A standard security handler whose user password is not empty: PDFium
    // tries the empty password, which does not match /U.
    const std::string o = "<" + std::string(64, 'A') + ">";
    const std::string u = "<" + std::string(64, '5') + ">";
    const std::string encrypt = "<< /Filter /Standard /V 1 /R 2 /O " + o + " /U " + u + " /P -4 >>";
    return make_pdf({{72, 72, "0 g 0 0 10 10 re f"}},
                    "/Encrypt 6 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
                    "<0123456789ABCDEF0123456789ABCDEF>] ",
                    {encrypt});
}

}  // namespace bfp::test
