#pragma once

#include <filesystem>
#include <string_view>

namespace bfp::shell {

// The program's log file: %LOCALAPPDATA%\<app identifier>\bramblefield-print.log.
inline constexpr std::wstring_view LOG_FILE_NAME = L"bramblefield-print.log";

// Sends the log to the file as well as to standard error (a GUI program's
// standard error is seen only when a caller captures it). The file is kept
// below 1 MiB, with one older file beside it. A file that cannot be opened
// leaves standard error alone and is reported there.
void add_log_file(const std::filesystem::path& folder);

// "error while running Bramblefield Print: <error>" into the log (standard
// error and the log file), then the same in a message box, since nobody sees
// a GUI program's standard error; returns when the box is dismissed.
void show_fatal_error(std::string_view error);

}  // namespace bfp::shell
