/*
 * Wraps Win32 calls that create a folder chain, write a new file all the way to disk, move one
 * file over another with write-through, and delete a file without reporting. Each failure becomes
 * an OsError built from GetLastError taken right after the failed call.
 */
#include "platform/file_system.h"

#include <windows.h>

#include <memory>

#include "platform/windows/system_message.h"

namespace bfp {
namespace {

struct HandleCloser {
    void operator()(HANDLE h) const noexcept { CloseHandle(h); }
};
using unique_handle = std::unique_ptr<void, HandleCloser>;

Result<void, OsError> last_error() {
    return make_err(win::os_error(GetLastError()));
}

bool is_folder(const std::filesystem::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Result<void, OsError> create_folders(const std::filesystem::path& folder) {
    if (folder.empty() || is_folder(folder))
        return {};
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto made = create_folders(parent); !made)
            return made;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        // Another process may create the folder between the check and this call; that still counts
        // as success, but a file with that name does not.
        if (code == ERROR_ALREADY_EXISTS && is_folder(folder))
            return {};
        return make_err(win::os_error(code));
    }
    return {};
}

Result<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    // INVALID_HANDLE_VALUE is not null, so it is released before the deleter can pass it to
    // CloseHandle.
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return last_error();
    }
    while (!bytes.empty()) {
        // Writing at most 1 MiB per call keeps the count within a DWORD. A short write advances by
        // the bytes actually written.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get()))
        return last_error();
    // Released before closing, so a close failure is reported and the deleter does not close the
    // handle a second time.
    HANDLE raw = file.release();
    if (!CloseHandle(raw))
        return last_error();
    return {};
}

Result<void, OsError> replace_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    // Write-through: the call returns only once the rename is on the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

// Any failure, such as a missing file, is ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept {
    DeleteFileW(path.c_str());
}

}  // namespace bfp
