/*
 * Linux implementations of the file steps, using POSIX calls and turning errno into OsError
 * through the generic error category. The expected sequence is create_folders, write_new_file to a
 * temporary name, and replace_file onto the target, with remove_file_quietly cleaning up after a
 * failed step.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace bfp {
namespace {

OsError os_error(int code) {
    return OsError{code, std::generic_category().message(code)};
}

// Makes the rename itself durable; some file systems lose it otherwise.
void sync_folder(const std::filesystem::path& folder) {
    // An empty parent means a bare file name, so the current directory is synced. Failures are
    // ignored because the rename has already succeeded.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<void, OsError> create_folders(const std::filesystem::path& folder) {
    // An empty path has nothing to create and counts as success.
    if (folder.empty())
        return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_err(os_error(ec.value()));
    return {};
}

Result<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL makes the call fail with EEXIST when the file already exists; mode 0666 is narrowed
    // by the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return make_err(os_error(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // write may accept fewer bytes than asked, so the loop advances by what was written and
    // retries after EINTR.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            return make_err(os_error(e));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return make_err(os_error(e));
    }
    // close can report a deferred write error, so its result is checked too.
    if (::close(fd) != 0)
        return make_err(os_error(errno));
    return {};
}

Result<void, OsError> replace_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    // rename replaces the target in one step only within one file system.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return make_err(os_error(errno));
    sync_folder(to.parent_path());
    return {};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

}  // namespace bfp
