/*
 * Sets up logging to a rotating file alongside standard error, and reports a fatal error both in
 * the log and in a message box. show_fatal_error flushes every logger before it blocks in the box,
 * so the error line is in the file even when the process ends right after.
 */
#include "shell/win32/win32_fatal_error.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "build_settings.h"
#include "log/log_sinks.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

namespace {

// Passed as the rotating sink's size limit, with one rotated file kept beside the current one.
constexpr std::size_t LOG_FILE_LIMIT = 1024 * 1024;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives an empty string, which the style and filter parsers then receive.
    return value ? value : "";
}

}  // namespace

void add_log_file(const std::filesystem::path& folder) {
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        std::filesystem::create_directories(folder);
        file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / LOG_FILE_NAME).string(), LOG_FILE_LIMIT, 1);
    } catch (const std::exception& e) {
        log::get(log::APP)->warn("no log file in {}: {}", narrow(folder.wstring()), e.what());
        // Returns before any sink is replaced, so logging keeps its current configuration.
        return;
    }
    const log::ColorStyle style = log::parse_style(env("BRAMBLEFIELD_LOG_STYLE"));
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        style == log::ColorStyle::Always  ? spdlog::color_mode::always
        : style == log::ColorStyle::Never ? spdlog::color_mode::never
                                          : spdlog::color_mode::automatic);
    // One distributing sink sends every record to both, since log::configure takes a single sink.
    auto both = std::make_shared<spdlog::sinks::dist_sink_mt>(
        std::vector<std::shared_ptr<spdlog::sinks::sink>>{err, file});
    log::configure(log::parse_filter(env("BRAMBLEFIELD_LOG")), both);
}

void show_fatal_error(std::string_view error) {
    const std::string product(build::PRODUCT_NAME);
    const std::string line = "error while running " + product + ": " + std::string(error);
    log::get(log::APP)->error("{}", line);
    // Flushed first, because the modal box below blocks until it is dismissed.
    log::flush_all();
    std::wstring text = widen(line);
    std::wstring title = widen(product);
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace bfp::shell
