/*
 * Keeps one running instance: the first process takes a non-blocking exclusive flock on
 * instance.lock and listens on instance.sock; a later process fails the lock, connects to the
 * socket, sends its encoded hand-over and waits for a one-byte 'k'. The primary's listener thread
 * polls the socket together with a pipe used only to wake it, reads a 4-byte length header and
 * then the body, acknowledges, then calls back. release stops that thread, removes the socket and
 * drops the lock last. Descriptors stay owned by Fd until acquire succeeds and moves them into the
 * members.
 */
#include "shell/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "log/logging.h"

namespace bfp::shell {

namespace {

constexpr const char* LOCK_FILE = "instance.lock";
constexpr const char* SOCKET_FILE = "instance.sock";
// Applied as SO_RCVTIMEO and SO_SNDTIMEO, so a peer that stalls makes recv or send fail after 10 s
// and transfer_all return false instead of blocking forever.
constexpr int IO_TIMEOUT_S = 10;

ShellError os_error(std::string what) {
    return ShellError{std::move(what) + ": " + std::strerror(errno)};
}

// Closes on scope exit, so each early error return in acquire and each skipped connection in serve
// lets go of its descriptors; release() hands ownership away.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// send() and recv() may move part of the buffer, or be interrupted.
template <typename Byte, typename Io>
bool transfer_all(Byte* data, std::size_t size, Io io) {
    while (size > 0) {
        ssize_t n = io(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from recv means the peer closed; a timeout comes back as -1 with EAGAIN; both end
        // the transfer as failed.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    // MSG_NOSIGNAL makes writing to a peer that has gone away fail with EPIPE rather than raise
    // SIGPIPE and end the process.
    return transfer_all(
        data, size, [fd](const char* d, std::size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
}

bool read_all(int fd, char* data, std::size_t size) {
    return transfer_all(data, size, [fd](char* d, std::size_t n) { return ::recv(fd, d, n, 0); });
}

void set_timeouts(int fd) {
    timeval tv{IO_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Both ends talk only to a process of the same user.
bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Credentials that cannot be read are treated as a foreign peer.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

ShellResult<sockaddr_un> socket_address(const std::filesystem::path& folder) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (folder / SOCKET_FILE).string();
    // sun_path is a fixed array that must also hold the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof addr.sun_path) {
        return make_err(ShellError{"the single-instance socket path is too long: " + path});
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

ShellResult<std::filesystem::path> private_folder(const std::filesystem::path& path) {
    // EEXIST is accepted, and an existing folder then gets the same checks as a new one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return make_err(os_error("cannot create " + path.string()));
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR and is refused.
    if (::lstat(path.c_str(), &st) != 0)
        return make_err(os_error("cannot inspect " + path.string()));
    // Any group or other permission bit is refused: mode 0755 masks to 0055 and fails, 0700 masks
    // to 0.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return make_err(ShellError{"the single-instance folder " + path.string() +
                                   " is not a private folder of this user"});
    }
    return path;
}

}  // namespace

ShellResult<std::filesystem::path> instance_folder(std::string_view key, GetEnv get_env) {
    const char* runtime = get_env("XDG_RUNTIME_DIR");
    if (runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
        return private_folder(std::filesystem::path(runtime) / std::string(key));
    }
    // The uid keeps users apart in the shared /tmp: key "app" and uid 1000 give /tmp/app-1000.
    return private_folder(std::filesystem::path("/tmp") /
                          (std::string(key) + "-" + std::to_string(::geteuid())));
}

SingleInstance::SingleInstance(std::filesystem::path folder, std::chrono::milliseconds patience)
    : folder_(std::move(folder)), patience_(patience) {}

SingleInstance::~SingleInstance() {
    release();
}

ShellResult<SingleInstance::Outcome> SingleInstance::acquire(const Handover& handover) {
    auto addr = socket_address(folder_);
    if (!addr)
        return make_err(addr.error());
    std::string lock_path = (folder_ / LOCK_FILE).string();
    // O_NOFOLLOW refuses a symbolic link placed as the lock file.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return make_err(os_error("cannot open " + lock_path));

    // The flock lasts as long as the descriptor is open and goes away when the process ends, even
    // without cleanup, so a crashed instance never leaves the lock taken.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        // A socket left by an instance that ended without cleaning up.
        ::unlink(addr.value().sun_path);
        // Non-blocking, so an accept4 after poll fails instead of hanging when the pending
        // connection has vanished; accepted sockets do not inherit this flag.
        Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (sock.get() < 0)
            return make_err(os_error("cannot create the single-instance socket"));
        if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()),
                   sizeof(sockaddr_un)) != 0 ||
            ::listen(sock.get(), 8) != 0) {
            return make_err(os_error(std::string("cannot listen on ") + addr.value().sun_path));
        }
        // Ownership moves to the members only after bind and listen succeed; on failure the Fd
        // destructors close both and the lock drops.
        lock_fd_ = lock.release();
        listen_fd_ = sock.release();
        return Outcome(Primary{});
    }
    if (errno != EWOULDBLOCK)
        return make_err(os_error("cannot lock " + lock_path));

    const std::string message = encode_handover(handover);
    // One deadline for all attempts; with the default 5 s patience and 50 ms sleeps that is
    // roughly 100 connection tries.
    auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0)
            return make_err(os_error("cannot create the single-instance socket"));
        if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()),
                      sizeof(sockaddr_un)) == 0) {
            if (!peer_is_same_user(sock.get())) {
                return make_err(ShellError{"the running instance belongs to another user"});
            }
            set_timeouts(sock.get());
            char ack = 0;
            if (write_all(sock.get(), message.data(), message.size()) &&
                read_all(sock.get(), &ack, 1) && ack == 'k') {
                return Outcome(HandedOver{});
            }
            // A connection that took the message but gave no 'k' is not retried.
            return make_err(ShellError{"the running instance did not take the hand-over"});
        }
        // ENOENT (no socket yet) and ECONNREFUSED (socket not listening yet) mean the lock holder
        // may still be starting, so only these are retried until the deadline.
        if ((errno != ENOENT && errno != ECONNREFUSED) ||
            std::chrono::steady_clock::now() >= deadline) {
            return make_err(os_error("another instance is running but cannot be reached"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ShellResult<void> SingleInstance::listen(std::function<void(Handover)> on_handover) {
    if (listen_fd_ < 0)
        return make_err(ShellError{"this process is not the running instance"});
    if (listener_.joinable())
        return make_err(ShellError{"already listening"});
    // The read end is polled by serve; release writes a byte to the write end to stop it.
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0)
        return make_err(os_error("cannot create a pipe"));
    // The thread uses this object, so it must be joined before destruction; the destructor does
    // that through release.
    listener_ =
        std::thread([this, cb = std::move(on_handover)]() mutable { serve(std::move(cb)); });
    return {};
}

void SingleInstance::serve(std::function<void(Handover)> on_handover) {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the loop, whether it is the wake byte or an error.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0)
            continue;
        if (!peer_is_same_user(conn.get()))
            continue;
        set_timeouts(conn.get());
        char header[4];
        if (!read_all(conn.get(), header, 4))
            continue;
        std::uint32_t n = handover_length(header);
        // The length is checked before resizing, so a peer cannot make the primary allocate more
        // than MAX_HANDOVER_BYTES.
        if (n > MAX_HANDOVER_BYTES)
            continue;
        // The header stays at the front because decode_handover is given the whole frame.
        std::string message(header, 4);
        message.resize(4 + n);
        if (!read_all(conn.get(), message.data() + 4, n))
            continue;
        auto handover = decode_handover(message);
        if (!handover) {
            log::get(log::APP)->warn("ignored a malformed hand-over from a second launch");
            continue;
        }
        (void)write_all(conn.get(), "k", 1);
        // The ack goes out before the callback, so the second launch can finish without waiting
        // for it; exceptions are swallowed so they cannot end the listener thread.
        try {
            on_handover(std::move(*handover));
        } catch (...) {
            // The callback only posts to the event loop; nothing to recover.
        }
    }
}

// Can run more than once: each descriptor is reset to -1 and the thread is joined only when
// joinable, so the destructor's call after an explicit one does nothing.
void SingleInstance::release() {
    // The thread is joined before any descriptor is closed, so it never polls a closed or reused
    // descriptor.
    if (listener_.joinable()) {
        (void)!::write(wake_pipe_[1], "x", 1);
        listener_.join();
    }
    for (int& fd : wake_pipe_) {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
    // Only the process that listened removes the socket, and the lock is dropped last, after the
    // socket is gone.
    if (listen_fd_ >= 0) {
        ::close(std::exchange(listen_fd_, -1));
        if (auto addr = socket_address(folder_))
            ::unlink(addr.value().sun_path);
    }
    if (lock_fd_ >= 0)
        ::close(std::exchange(lock_fd_, -1));
}

}  // namespace bfp::shell
