#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bfp::test {

// Small PDF documents written by hand for the printing tests.

struct PdfPage {
    double width_pt;
    double height_pt;
    std::string content;  // the page's content stream
};

// A PDF with these pages (Helvetica available as /F1); `trailer_extra` and
// `extra_objects` (numbered after the pages) allow damaged or protected files.
std::string make_pdf(const std::vector<PdfPage>& pages, const std::string& trailer_extra = "",
                     const std::vector<std::string>& extra_objects = {});

// A 4 × 6 inch shipping label: a frame 10 pt inside the edge, a line of text
// and a barcode-like row of bars.
std::string label_pdf();
// A label frame's outer edge in points from the page's top-left corner.
inline constexpr double LABEL_FRAME_INSET_PT = 8.0;

// Two pages of different sizes (4 × 6 in, then 2 × 1 in).
std::string two_page_pdf();
// A 1 × 1 inch page filled with pure red.
std::string red_pdf();
// Two pages of which only the first can be opened.
std::string damaged_second_page_pdf();
// `count` pages of which page `damaged` (from 1) cannot be opened.
std::string damaged_page_pdf(int count, int damaged);

// `count` pages of 2 × 1 in, each telling its number by where its bars are:
// a reference bar and, below it, a number bar NUMBERED_PAGE_STEP_PT further
// right for each page after the first.
std::string numbered_pages_pdf(int count);
inline constexpr double NUMBERED_PAGE_STEP_PT = 4.5;
// A document encrypted with a user password.
std::string password_pdf();

inline std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace bfp::test
