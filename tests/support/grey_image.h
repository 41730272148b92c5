#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace bfp::test {

// A printed sheet read back as grey pixels (Ghostscript's pgmraw output), for
// tests that check where the ink landed.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
    int at(int x, int y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
};

// The smallest box holding every pixel darker than mid-grey.
Box dark_box(const GreyImage& image);

// A binary PGM (P5, 8 bits), skipping the comment lines Ghostscript writes.
std::optional<GreyImage> read_pgm(const std::filesystem::path& path);
// Every image of a file of binary PGMs one after another (Ghostscript's
// output of a document of several pages); none when one is unreadable.
std::optional<std::vector<GreyImage>> read_pgm_pages(const std::filesystem::path& path);

}  // namespace bfp::test
