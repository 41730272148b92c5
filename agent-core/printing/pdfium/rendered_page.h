#pragma once

#include <cstdint>
#include <vector>

namespace bfp::pdfium {

// One rendered page: rows top to bottom, 4 bytes per pixel in the order blue,
// green, red, alpha, each row width × 4 bytes.
struct RenderedPage {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

}  // namespace bfp::pdfium
