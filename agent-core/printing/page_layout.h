#pragma once

#include <cstdint>
#include <functional>

namespace bfp {

// How a PDF page becomes a bitmap at the printer's resolution and where that
// bitmap lands on the sheet: rendered at the device's resolution (never
// above it), scaled down to fit (never enlarged) and centred on the physical
// sheet. Portable so both printer backends share it and tests can pin it.

inline constexpr int POINTS_PER_INCH = 72;
inline constexpr int MIN_DPI = 72;
inline constexpr std::int32_t MAX_BITMAP_SIDE = 10000;

// The device capabilities the layout reads, in the order they are read.
enum class DeviceCap {
    LogPixelsX,
    LogPixelsY,
    PhysicalWidth,
    PhysicalHeight,
    PhysicalOffsetX,
    PhysicalOffsetY,
    HorzRes,
    VertRes
};

struct DeviceGeometry {
    int dpi_x = MIN_DPI;
    int dpi_y = MIN_DPI;
    // The whole sheet in device pixels, or the printable area when the driver
    // reports no physical size.
    int page_w = 0;
    int page_h = 0;
    // The printable area's corner on the sheet (0 when the printable area is
    // the page): the device context's origin is that corner.
    int offset_x = 0;
    int offset_y = 0;
    bool operator==(const DeviceGeometry&) const = default;
};

// Reads the geometry through `caps` in DeviceCap order; HorzRes and VertRes
// only when the physical width or height is below 1.
DeviceGeometry read_device_geometry(const std::function<int(DeviceCap)>& caps);

struct BitmapSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const BitmapSize&) const = default;
};

// Points → pixels in single precision, halves away from zero, each side
// limited to 1 … MAX_BITMAP_SIDE on its own.
BitmapSize page_bitmap_size(float width_pt, float height_pt, int dpi_x, int dpi_y);

struct PagePlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PagePlacement&) const = default;
};

// True when a bitmap of this size can be drawn on the device's page at all.
bool page_drawable(const DeviceGeometry& geometry, std::int32_t bitmap_w, std::int32_t bitmap_h);

// Where a bitmap of bitmap_w × bitmap_h is drawn, in device-context
// coordinates: scaled by min(page_w / bw, page_h / bh, 1), centred on the
// sheet. Call only when page_drawable.
PagePlacement place_page(const DeviceGeometry& geometry, std::int32_t bitmap_w,
                         std::int32_t bitmap_h);

}  // namespace bfp
