#include "support/windows/grey_picture.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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

std::optional<GreyImage> read_pgm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Header tokens, skipping the comment lines Ghostscript writes.
    auto token = [&] {
        std::string t;
        while (in >> t && t[0] == '#')
            std::getline(in, t);
        return t;
    };
    GreyImage image;
    const std::string magic = token();
    image.width = std::atoi(token().c_str());
    image.height = std::atoi(token().c_str());
    const int max = std::atoi(token().c_str());
    in.get();
    if (magic != "P5" || max != 255 || image.width <= 0 || image.height <= 0)
        return std::nullopt;
    image.grey.resize(static_cast<std::size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.grey.data()),
            static_cast<std::streamsize>(image.grey.size()));
    if (!in)
        return std::nullopt;
    return image;
}

}  // namespace

Box dark_box(const GreyImage& image) {
    Box box{image.width, image.height, -1, -1};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) < 128) {
                box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
            }
        }
    }
    return box;
}

bool run_on_host(const std::string& command, const std::filesystem::path& done,
                 std::chrono::seconds timeout) {
    std::wstring line = L"Z:\\bin\\sh -c \"" + win::to_wide(command) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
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

std::optional<GreyImage> render_postscript(const std::filesystem::path& postscript,
                                           const std::filesystem::path& picture, int dpi_x,
                                           int dpi_y) {
    std::ostringstream gs;
    gs << "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r" << dpi_x << "x" << dpi_y << " -o '"
       << host_path(picture) << ".part' '" << host_path(postscript) << "' && mv '"
       << host_path(picture) << ".part' '" << host_path(picture) << "'";
    if (!run_on_host(gs.str(), picture, std::chrono::seconds(60)))
        return std::nullopt;
    return read_pgm(picture);
}

}  // namespace bfp::test
