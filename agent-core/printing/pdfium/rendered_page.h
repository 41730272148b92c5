#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bfp::pdfium {

// Pixel bytes that are left unset when allocated: PDFium fills and draws
// every byte of a page bitmap, so zero-filling it first would be wasted.
class PixelBuffer {
  public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// One rendered page: rows top to bottom, 4 bytes per pixel in the order blue,
// green, red, alpha, each row width × 4 bytes.
struct RenderedPage {
    PixelBuffer pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

}  // namespace bfp::pdfium
