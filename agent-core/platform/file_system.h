#pragma once

#include <filesystem>
#include <string_view>

#include "util/os_error.h"
#include "util/result.h"

namespace bfp {

// The file steps of an atomic file replacement. Errors carry the platform's
// own error number and message (errno on Linux, GetLastError on Windows).

// Creates the folder and every missing parent; an existing folder is fine.
Result<void, OsError> create_folders(const std::filesystem::path& folder);

// Creates a file that must not exist yet, writes all bytes and flushes them
// to the disk before returning.
Result<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Puts `from` in place of `to` in one step: a reader sees the old or the new
// file, never a mix, even across a crash.
Result<void, OsError> replace_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Best effort; used to clean up a temporary file after a failed step.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

}  // namespace bfp
