#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace bfp::test::raw_socket {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

}  // namespace

std::optional<Handle> listen_loopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Port 0 lets the kernel pick a free port, which getsockname then reads back; `port` is
    // written only when every step succeeded.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

std::optional<Handle> connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

std::optional<Handle> accept_one(Handle listener) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return fd;
}

std::string receive_some(Handle socket, std::size_t max) {
    std::string buffer(max, '\0');
    ssize_t n = ::recv(static_cast<int>(socket), buffer.data(), max, 0);
    // A closed peer (0) and an error (-1) both give an empty string, so callers cannot tell them
    // apart from the returned value.
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

void send_all(Handle socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        // Partial sends resume from what remains, and any error or zero return ends the loop
        // silently.
        ssize_t n = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void close(Handle socket) {
    // A plain close leaves a thread blocked in accept() asleep on Linux.
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
    ::close(static_cast<int>(socket));
}

void acknowledge_at_once(int local_port, int remote_port) {
    // The server library does not hand out its sockets: find the one
    // between the two ports among the process's open files.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            // Entries whose name is not a number are skipped. Descriptors that are not IPv4
            // sockets fail the getsockname or family check below.
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != local_port ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
            ntohs(peer.sin_port) != remote_port)
            continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        return;
    }
}

}  // namespace bfp::test::raw_socket
