#include "printing/page_layout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace bfp {
namespace {

struct SizeCase {
    float width_pt;
    float height_pt;
    int dpi_x;
    int dpi_y;
    BitmapSize expected;
};

// Names each case after its numbers, e.g. 288x432pt_at_203x203dpi.
std::string size_case_name(const testing::TestParamInfo<SizeCase>& info) {
    auto n = [](double v) {
        std::string s = std::to_string(static_cast<int>(v * 100 + 0.5) / 100.0);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        for (char& c : s)
            c = c == '.' ? 'p' : c;
        return s;
    };
    const SizeCase& c = info.param;
    return n(c.width_pt) + "x" + n(c.height_pt) + "pt_at_" + std::to_string(c.dpi_x) + "x" +
           std::to_string(c.dpi_y) + "dpi";
}

// Names a case after its description.
template <class Case>
std::string described(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class PageBitmapSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PageBitmapSize, RendersAtTheDeviceResolutionWithinLimits) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(page_bitmap_size(c.width_pt, c.height_pt, c.dpi_x, c.dpi_y), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageBitmapSize,
    testing::Values(SizeCase{288, 432, 203, 203, {812, 1218}},    // 4 × 6 in label printer
                    SizeCase{288, 432, 300, 300, {1200, 1800}},   // office printer
                    SizeCase{288, 432, 600, 600, {2400, 3600}},   // high resolution
                    SizeCase{612, 792, 300, 600, {2550, 6600}},   // each axis its own resolution
                    SizeCase{288, 432, 72, 72, {288, 432}},       // MIN_DPI
                    SizeCase{1.0f, 1.0f, 203, 203, {3, 3}},       // 2.819… rounds up
                    SizeCase{0.1f, 0.1f, 72, 72, {1, 1}},         // never below one pixel
                    SizeCase{0.0f, 0.0f, 300, 300, {1, 1}},       // an empty page still has a pixel
                    SizeCase{2000, 100, 600, 600, {10000, 833}},  // only the long side is limited
                    SizeCase{100, 5000, 300, 300, {417, 10000}},  // and the other way round
                    SizeCase{0.5f, 0.5f, 144, 144, {1, 1}},       // exactly 1.0
                    SizeCase{0.75f, 0.75f, 72, 72, {1, 1}},       // 0.75 rounds to 1
                    SizeCase{1.25f, 1.25f, 72, 72, {1, 1}},       // 1.25 rounds down
                    SizeCase{1.5f, 1.5f, 72, 72, {2, 2}}),        // halves away from zero
    size_case_name);

struct PlaceCase {
    const char* what;
    DeviceGeometry sheet;
    int bitmap_w;
    int bitmap_h;
    PagePlacement expected;
};

class PlacePage : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlacePage, ScalesDownCentresAndNeverEnlarges) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(place_page(c.sheet, c.bitmap_w, c.bitmap_h), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlacePage,
    testing::Values(
        // The label exactly fills a 4 × 6 in sheet at 203 dpi.
        PlaceCase{"exact fit", {203, 203, 812, 1218, 0, 0}, 812, 1218, {0, 0, 812, 1218}},
        // A label on a Letter sheet at 300 dpi: own size, centred.
        PlaceCase{
            "smaller is centred", {300, 300, 2550, 3300, 0, 0}, 1200, 1800, {675, 750, 1200, 1800}},
        // The printable area starts 50 × 60 pixels into the sheet.
        PlaceCase{"offsets", {300, 300, 2550, 3300, 50, 60}, 1200, 1800, {625, 690, 1200, 1800}},
        // A Letter page on a 4 × 6 in label at 203 dpi: scaled by 812 / 1725.
        PlaceCase{
            "larger is scaled down", {203, 203, 812, 1218, 0, 0}, 1725, 2233, {0, 83, 812, 1051}},
        // Landscape on portrait is not turned: its width fits, centred.
        PlaceCase{
            "landscape on portrait", {300, 300, 1200, 1800, 0, 0}, 1800, 1200, {0, 500, 1200, 800}},
        // Odd remainders: the halving truncates toward zero.
        PlaceCase{"odd remainder", {72, 72, 101, 101, 0, 0}, 50, 50, {25, 25, 50, 50}},
        // The origin is the printable corner, so wide offsets go negative.
        PlaceCase{
            "offsets beyond the margin", {72, 72, 100, 100, 30, 30}, 99, 99, {-30, -30, 99, 99}},
        // A sliver never vanishes.
        PlaceCase{"at least one pixel", {72, 72, 100, 100, 0, 0}, 10000, 1, {0, 49, 100, 1}}),
    described<PlaceCase>);

TEST(PageDrawable, NeedsAPageAndABitmap) {
    EXPECT_TRUE(page_drawable({300, 300, 10, 10, 0, 0}, 1, 1));
    EXPECT_FALSE(page_drawable({300, 300, 0, 10, 0, 0}, 1, 1));
    EXPECT_FALSE(page_drawable({300, 300, 10, 0, 0, 0}, 1, 1));
    EXPECT_FALSE(page_drawable({300, 300, 10, 10, 0, 0}, 0, 1));
}

struct FakeDevice {
    std::vector<int> values;  // by DeviceCap
    std::vector<DeviceCap> asked;
    int operator()(DeviceCap cap) {
        asked.push_back(cap);
        return values[static_cast<std::size_t>(cap)];
    }
};

TEST(ReadDeviceGeometry, ReadsThePhysicalSheetAndItsOffsets) {
    FakeDevice device{{600, 300, 2550, 3300, 50, 60, 2450, 3180}, {}};
    const DeviceGeometry g = read_device_geometry(std::ref(device));
    EXPECT_EQ(g, (DeviceGeometry{600, 300, 2550, 3300, 50, 60}));
    EXPECT_EQ(device.asked,
              (std::vector<DeviceCap>{DeviceCap::LogPixelsX, DeviceCap::LogPixelsY,
                                      DeviceCap::PhysicalWidth, DeviceCap::PhysicalHeight,
                                      DeviceCap::PhysicalOffsetX, DeviceCap::PhysicalOffsetY}));
}

TEST(ReadDeviceGeometry, RaisesLowResolutionsToMinDpi) {
    FakeDevice device{{50, 0, 100, 100, 0, 0, 100, 100}, {}};
    const DeviceGeometry g = read_device_geometry(std::ref(device));
    EXPECT_EQ(g.dpi_x, MIN_DPI);
    EXPECT_EQ(g.dpi_y, MIN_DPI);
}

TEST(ReadDeviceGeometry, UsesThePrintableAreaWithoutOffsetsWhenNoPhysicalSize) {
    FakeDevice device{{203, 203, 0, 1218, 7, 9, 800, 1200}, {}};
    const DeviceGeometry g = read_device_geometry(std::ref(device));
    EXPECT_EQ(g, (DeviceGeometry{203, 203, 800, 1200, 0, 0}));
    EXPECT_EQ(device.asked.back(), DeviceCap::VertRes);
    EXPECT_EQ(device.asked.size(), 8u);
}

}  // namespace
}  // namespace bfp
