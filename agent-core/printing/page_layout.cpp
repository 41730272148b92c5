/*
 * Converts page sizes in points to bitmap pixels and fits those bitmaps on the device page:
 * read_device_geometry gathers the sheet, page_drawable rules out zero sides, and only then may
 * place_page divide by the bitmap sides.
 */
#include "printing/page_layout.h"

#include <algorithm>
#include <cmath>

namespace bfp {
namespace {

// A width of 612 pt at 300 dpi gives 612 / 72 × 300 = 2550 pixels.
std::int32_t side_pixels(float points, int dpi) {
    const float pixels = points / static_cast<float>(POINTS_PER_INCH) * static_cast<float>(dpi);
    // Limited before rounding, which gives the same result as rounding first
    // and keeps lroundf away from values it cannot represent (and NaN).
    if (!(pixels >= 1.0f))
        return 1;
    // Example: 14400 pt at 600 dpi is 120000 pixels, capped to 10000.
    if (pixels >= static_cast<float>(MAX_BITMAP_SIDE))
        return MAX_BITMAP_SIDE;
    return std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lroundf(pixels)), 1,
                                    MAX_BITMAP_SIDE);
}

// Rounded to the nearest pixel and never below 1, however small the scale.
int scaled_side(std::int32_t side, double scale) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * scale)));
}

}  // namespace

// A resolution below 72, including 0 from a driver that reports none, is raised to MIN_DPI.
DeviceGeometry read_device_geometry(const std::function<int(DeviceCap)>& caps) {
    DeviceGeometry g;
    g.dpi_x = std::max(caps(DeviceCap::LogPixelsX), MIN_DPI);
    g.dpi_y = std::max(caps(DeviceCap::LogPixelsY), MIN_DPI);
    const int physical_w = caps(DeviceCap::PhysicalWidth);
    const int physical_h = caps(DeviceCap::PhysicalHeight);
    const int offset_x = caps(DeviceCap::PhysicalOffsetX);
    const int offset_y = caps(DeviceCap::PhysicalOffsetY);
    if (physical_w < 1 || physical_h < 1) {
        g.page_w = caps(DeviceCap::HorzRes);
        g.page_h = caps(DeviceCap::VertRes);
        g.offset_x = 0;
        g.offset_y = 0;
    } else {
        g.page_w = physical_w;
        g.page_h = physical_h;
        g.offset_x = offset_x;
        g.offset_y = offset_y;
    }
    return g;
}

BitmapSize page_bitmap_size(float width_pt, float height_pt, int dpi_x, int dpi_y) {
    return {side_pixels(width_pt, dpi_x), side_pixels(height_pt, dpi_y)};
}

bool page_drawable(const DeviceGeometry& geometry, std::int32_t bitmap_w, std::int32_t bitmap_h) {
    return geometry.page_w > 0 && geometry.page_h > 0 && bitmap_w > 0 && bitmap_h > 0;
}

PagePlacement place_page(const DeviceGeometry& geometry, std::int32_t bitmap_w,
                         std::int32_t bitmap_h) {
    // Example: page 2400 × 3300, bitmap 4800 × 3300 gives scale 0.5, so 2400 × 1650 at x = 0 −
    // offset_x, y = 825 − offset_y; the offsets move the sheet-centred spot into device-context
    // coordinates.
    const double scale = std::min({static_cast<double>(geometry.page_w) / bitmap_w,
                                   static_cast<double>(geometry.page_h) / bitmap_h, 1.0});
    PagePlacement p;
    p.height = scaled_side(bitmap_h, scale);
    p.y = (geometry.page_h - p.height) / 2 - geometry.offset_y;
    p.width = scaled_side(bitmap_w, scale);
    p.x = (geometry.page_w - p.width) / 2 - geometry.offset_x;
    return p;
}

}  // namespace bfp
