#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What a printed page looked like: the PostScript that Wine's driver sent to
// a capture queue, turned into grey pixels by the host's Ghostscript.
namespace bfp::test {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
    int at(int x, int y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
};

// The smallest box around every pixel darker than mid grey.
Box dark_box(const GreyImage& image);

// Runs a shell command on the Linux host; it signals its end by creating
// `done` (Wine cannot wait for a Linux program).
bool run_on_host(const std::string& command, const std::filesystem::path& done,
                 std::chrono::seconds timeout);

// The first page of the PostScript file at this resolution, written to
// `picture` (a PGM file) on the way; none when Ghostscript gave nothing.
std::optional<GreyImage> render_postscript(const std::filesystem::path& postscript,
                                           const std::filesystem::path& picture, int dpi_x,
                                           int dpi_y);

}  // namespace bfp::test
