/*
 * Turns a PostScript file into grey pixels by running Ghostscript on the host through the Unix
 * shell at Z:\bin\sh. run_ghostscript builds a gs command that writes a .part file and then
 * renames it. run_on_host launches that command and polls for the finished file. render_postscript
 * and render_postscript_pages then read the result as one PGM page or all of them.
 */
#include "support/windows/grey_picture.h"

#include <windows.h>

#include <sstream>
#include <thread>

#include "platform/windows/wide_text.h"

namespace bfp::test {

namespace {

std::string host_path(const std::filesystem::path& path) {
    std::string text = path.generic_string();
    if (text.rfind("Z:", 0) == 0)
        text.erase(0, 2);
    return text;
}

}  // namespace

bool run_on_host(const std::string& command, const std::filesystem::path& done,
                 std::chrono::seconds timeout) {
    std::wstring line = L"Z:\\bin\\sh -c \"" + win::to_wide(command) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // Both handles are closed at once because completion is judged only by the done file, never by
    // the process exiting.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(done))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

namespace {

// Ghostscript's pictures of every page, one PGM after another in `picture`.
bool run_ghostscript(const std::filesystem::path& postscript, const std::filesystem::path& picture,
                     int dpi_x, int dpi_y) {
    std::ostringstream gs;
    // Output goes to picture.part and is moved to picture only after gs succeeds. That way done
    // never appears half-written, and a failed run leaves no picture to find.
    gs << "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r" << dpi_x << "x" << dpi_y << " -o '"
       << host_path(picture) << ".part' '" << host_path(postscript) << "' && mv '"
       << host_path(picture) << ".part' '" << host_path(picture) << "'";
    return run_on_host(gs.str(), picture, std::chrono::seconds(60));
}

}  // namespace

std::optional<GreyImage> render_postscript(const std::filesystem::path& postscript,
                                           const std::filesystem::path& picture, int dpi_x,
                                           int dpi_y) {
    if (!run_ghostscript(postscript, picture, dpi_x, dpi_y))
        return std::nullopt;
    return read_pgm(picture);
}

std::optional<std::vector<GreyImage>> render_postscript_pages(
    const std::filesystem::path& postscript, const std::filesystem::path& picture, int dpi_x,
    int dpi_y) {
    if (!run_ghostscript(postscript, picture, dpi_x, dpi_y))
        return std::nullopt;
    return read_pgm_pages(picture);
}

}  // namespace bfp::test
