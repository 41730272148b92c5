/*
 * Watches one folder with inotify for files renamed into it and records each arriving name with
 * the steady-clock time its batch of events was read. The constructor starts a reader thread that
 * blocks in poll on the inotify descriptor and a stop pipe. That thread adds names to a multimap
 * under the mutex and wakes waiters, while wait, count and remove_arrived read or prune the same
 * map under the same mutex. The destructor writes to the pipe so the thread returns, and joins it
 * before any descriptor is closed.
 */
#include "capture_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace bfp::bench {

CaptureWatch::CaptureWatch(std::filesystem::path folder) : folder_(std::move(folder)) {
    fd_ = inotify_init1(IN_CLOEXEC);
    // The folder must exist and be watchable; failure in any of the three steps throws before the
    // thread exists.
    if (fd_ < 0 || inotify_add_watch(fd_, folder_.c_str(), IN_MOVED_TO) < 0 ||
        pipe(stop_pipe_) != 0) {
        throw std::runtime_error("cannot watch " + folder_.string());
    }
    // Started last, because read_events uses fd_ and stop_pipe_, which must already be open.
    reader_ = std::thread([this] { read_events(); });
}

CaptureWatch::~CaptureWatch() {
    // The byte's value does not matter: any readable data makes poll report the pipe.
    [[maybe_unused]] ssize_t n = write(stop_pipe_[1], "x", 1);
    // Joined before closing, so the thread never polls a descriptor that has been closed.
    reader_.join();
    close(fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void CaptureWatch::read_events() {
    // Aligned so that casting offsets into inotify_event is valid; one read can return many
    // events.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Checked before reading, so a pending stop wins over pending events.
        if (fds[1].revents != 0)
            return;
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        // Taken once per read, so every event in the batch gets the same Instant.
        const Instant now = std::chrono::steady_clock::now();
        if (n <= 0)
            continue;
        std::lock_guard lock(m_);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events with len 0 carry no name and are skipped.
            if (event->len > 0)
                files_.emplace(event->name, now);
            // Each record is the fixed header followed by len bytes of padded name, so the next
            // record starts there.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        arrived_.notify_all();
    }
}

std::optional<CaptureWatch::Instant> CaptureWatch::wait(const std::string& suffix,
                                                        std::chrono::milliseconds timeout) {
    std::optional<Instant> found;
    std::unique_lock lock(m_);
    // The predicate runs before any waiting, so an arrival that is already recorded returns at
    // once. The first match is in name order, not arrival order.
    arrived_.wait_for(lock, timeout, [&] {
        for (const auto& [name, at] : files_) {
            if (name.ends_with(suffix)) {
                found = at;
                return true;
            }
        }
        return false;
    });
    return found;
}

int CaptureWatch::count(const std::string& suffix) {
    std::lock_guard lock(m_);
    int n = 0;
    // Counts map entries, so a name that arrived twice counts twice.
    for (const auto& entry : files_)
        n += entry.first.ends_with(suffix) ? 1 : 0;
    return n;
}

void CaptureWatch::remove_arrived(const std::string& tag) {
    std::lock_guard lock(m_);
    for (auto it = files_.begin(); it != files_.end();) {
        // Matches the tag anywhere in the name, not only at the end.
        if (it->first.find(tag) == std::string::npos) {
            ++it;
            continue;
        }
        std::error_code ec;
        // Removal errors are ignored, and the entry leaves the map either way.
        std::filesystem::remove(folder_ / it->first, ec);
        it = files_.erase(it);
    }
}

}  // namespace bfp::bench
