/*
 * Builds the test page as a small PDF once and exposes it as TEST_PAGE_PDF. page_content draws a
 * border, the lines of LINES and four corner dots as PDF operators, and flate compresses them with
 * zlib. PdfWriter appends numbered objects and records their byte offsets for the cross-reference
 * table. build_test_page_pdf must add its objects in the order their fixed numbers are referenced.
 */
#include "test_page/test_page_pdf.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "build_settings.h"
#include "util/immortal.h"

namespace bfp::app {

namespace {

// In points: 288 x 432 is 4 x 6 in at 72 points per inch.
constexpr int PAGE_WIDTH = 288;
constexpr int PAGE_HEIGHT = 432;

struct TextLine {
    std::string_view text;
    std::string_view font;  // resource name
    int size;
    double x;  // left edge, centred with the font's standard widths
    int baseline;
};

// "F1" is Helvetica, "F2" Helvetica-Bold.
constexpr TextLine LINES[] = {
    {"BRAMBLEFIELD", "F2", 26, 41.456, 342},
    {"Print agent", "F1", 16, 105.192, 314},
    {"TEST PAGE", "F2", 34, 50.194, 246},
    {"If this page printed at 4 x 6 in / 102 x 152 mm", "F1", 10, 43.870, 186},
    {"with the border fully visible, your printer", "F1", 10, 57.505, 170},
    {"and media size are configured correctly.", "F1", 10, 55.930, 154},
};

// Numbers with at most three decimals, independent of the C locale.
std::string num(double v) {
    // Rounds to thousandths, half away from zero. For example 41.456 gives "41.456", 3 gives "3"
    // and -0.25 gives "-0.25"; trailing zeros of the fraction are dropped, so 0.5 gives "0.5".
    long long milli = static_cast<long long>(v * 1000.0 + (v < 0 ? -0.5 : 0.5));
    std::string sign = milli < 0 ? "-" : "";
    if (milli < 0)
        milli = -milli;
    std::string s = sign + std::to_string(milli / 1000);
    long long frac = milli % 1000;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // The fraction is padded to three digits before zeros are stripped, so 0.05 gives "0.05"
        // and not "0.5".
        f.insert(0, 3 - f.size(), '0');
        while (f.back() == '0')
            f.pop_back();
        s += "." + f;
    }
    return s;
}

std::string pdf_string(std::string_view text) {
    std::string s = "(";
    for (char c : text) {
        // Parentheses and backslashes get a backslash in front; every other byte passes through
        // unchanged.
        if (c == '(' || c == ')' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + ")";
}

// A filled circle from four Bezier arcs.
std::string dot(double cx, double cy, double r) {
    // 0.5523 r is the control-point distance that makes a Bezier arc approximate a quarter circle.
    // The path starts at the rightmost point and runs counterclockwise. With r = 3 and centre 24,
    // the control point lands at "25.657".
    const double k = 0.5523 * r;
    std::string s;
    s += num(cx + r) + " " + num(cy) + " m\n";
    s += num(cx + r) + " " + num(cy + k) + " " + num(cx + k) + " " + num(cy + r) + " " + num(cx) +
         " " + num(cy + r) + " c\n";
    s += num(cx - k) + " " + num(cy + r) + " " + num(cx - r) + " " + num(cy + k) + " " +
         num(cx - r) + " " + num(cy) + " c\n";
    s += num(cx - r) + " " + num(cy - k) + " " + num(cx - k) + " " + num(cy - r) + " " + num(cx) +
         " " + num(cy - r) + " c\n";
    s += num(cx + k) + " " + num(cy - r) + " " + num(cx + r) + " " + num(cy - k) + " " +
         num(cx + r) + " " + num(cy) + " c\n";
    return s + "f\n";
}

std::string page_content() {
    // Sets black fill and stroke and a 2-point solid line, then strokes a border inset 12 points
    // on every side: 12 + 264 = 276 = 288 - 12, and 12 + 408 = 420 = 432 - 12.
    std::string s = "0 g 0 G\n2 w 0 J 0 j [] 0 d\n12 12 264 408 re S\n";
    for (const TextLine& line : LINES) {
        s += "BT /" + std::string(line.font) + " " + num(line.size) + " Tf " + num(line.x) + " " +
             num(line.baseline) + " Td " + pdf_string(line.text) + " Tj ET\n";
    }
    // Dot centres sit 24 points in from each corner, 12 inside the border.
    constexpr int DOTS[4][2] = {{24, 24}, {264, 24}, {24, 408}, {264, 408}};
    for (const auto& d : DOTS)
        s += dot(d[0], d[1], 3);
    return s;
}

// The content stream as a zlib stream (what /FlateDecode reads).
std::vector<std::uint8_t> flate(std::string_view data) {
    uLongf size = ::compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    const int status = ::compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                                   static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    // Only a too small buffer or too little memory fail, and compressBound rules out the first.
    if (status != Z_OK)
        throw std::bad_alloc();
    // compress2 has set size to the number of bytes it wrote.
    out.resize(size);
    return out;
}

class PdfWriter {
  public:
    PdfWriter() { out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

    void object(std::string_view body) {
        // Object numbers count from 1 in call order, and the recorded offset is where the object's
        // "N 0 obj" line starts.
        offsets_.push_back(out_.size());
        out_ += std::to_string(offsets_.size()) + " 0 obj\n";
        out_ += body;
        out_ += "\nendobj\n";
    }

    void stream(std::string_view dict_entries, const std::vector<std::uint8_t>& data) {
        std::string body = "<< " + std::string(dict_entries) + " /Length " +
                           std::to_string(data.size()) + " >>\nstream\n";
        body.append(data.begin(), data.end());
        body += "\nendstream";
        object(body);
    }

    std::vector<std::uint8_t> finish(int root, int info) {
        std::size_t xref = out_.size();
        // Entry 0 heads the free list. Each entry is a 10-digit offset, a generation and a type,
        // 20 bytes including its two-character line end.
        out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
        for (std::size_t off : offsets_) {
            std::string digits = std::to_string(off);
            out_ += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
        }
        out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
                std::to_string(root) + " 0 R /Info " + std::to_string(info) +
                " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return {out_.begin(), out_.end()};
    }

  private:
    std::string out_;
    std::vector<std::size_t> offsets_;
};

std::vector<std::uint8_t> build_test_page_pdf() {
    const std::vector<std::uint8_t> compressed = flate(page_content());

    PdfWriter w;
    w.object("<< /Type /Catalog /Pages 2 0 R >>");
    w.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(PAGE_WIDTH) + " " +
             std::to_string(PAGE_HEIGHT) +
             "] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>");
    w.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    w.object(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    w.stream("/Filter /FlateDecode", compressed);
    w.object("<< /Title " + pdf_string(build::TEST_PAGE_TITLE) + " >>");
    // The catalog is object 1 and the title object 7, matching the order of the calls above; the
    // content stream is object 6.
    return w.finish(1, 7);
}

const std::vector<std::uint8_t>& test_page_bytes() {
    // A function-local static, built on the first call with thread-safe initialisation.
    static Immortal<const std::vector<std::uint8_t>> bytes(build_test_page_pdf());
    return bytes.get();
}

}  // namespace

// Filled during dynamic initialisation by the first call of test_page_bytes.
const std::span<const std::uint8_t> TEST_PAGE_PDF{test_page_bytes()};

}  // namespace bfp::app
