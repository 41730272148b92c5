#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/grey_image.h"

// What a printed page looked like: the PostScript that Wine's driver sent to
// a capture queue, turned into grey pixels by the host's Ghostscript.
namespace bfp::test {

// Runs a shell command on the Linux host; it signals its end by creating
// `done` (Wine cannot wait for a Linux program).
bool run_on_host(const std::string& command, const std::filesystem::path& done,
                 std::chrono::seconds timeout);

// The first page of the PostScript file at this resolution, written to
// `picture` (a PGM file) on the way; none when Ghostscript gave nothing.
std::optional<GreyImage> render_postscript(const std::filesystem::path& postscript,
                                           const std::filesystem::path& picture, int dpi_x,
                                           int dpi_y);
// Every page of the PostScript file at this resolution, in order.
std::optional<std::vector<GreyImage>> render_postscript_pages(
    const std::filesystem::path& postscript, const std::filesystem::path& picture, int dpi_x,
    int dpi_y);

}  // namespace bfp::test
