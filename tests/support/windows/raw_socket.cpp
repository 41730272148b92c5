/*
 * Implements the raw_socket helpers over Winsock with IPv4 TCP on 127.0.0.1. Every socket comes
 * from new_socket, which first makes sure WSAStartup has run once. listen_loopback binds to port 0
 * and reports the port the system picked, while connect_loopback and accept_one give the two ends
 * of a connection. receive_some, send_all and close work on the opaque Handle by casting it back
 * to SOCKET.
 */
#include "support/raw_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace bfp::test::raw_socket {
namespace {

SOCKET to_socket(Handle h) {
    return static_cast<SOCKET>(h);
}

bool started() {
    // The function-local static runs WSAStartup once, on first use and thread-safely. A failure is
    // remembered, so every later socket request gets INVALID_SOCKET.
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

SOCKET new_socket() {
    return started() ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    return addr;
}

}  // namespace

std::optional<Handle> listen_loopback(int& port, int backlog) {
    SOCKET s = new_socket();
    if (s == INVALID_SOCKET)
        return std::nullopt;
    // Port 0 lets the system choose a free port. getsockname then reads the chosen port back into
    // addr, which is why len is passed.
    sockaddr_in addr = loopback(0);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
        return std::nullopt;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Handle>(s);
}

std::optional<Handle> connect_loopback(int port) {
    SOCKET s = new_socket();
    if (s == INVALID_SOCKET)
        return std::nullopt;
    sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return std::nullopt;
    }
    return static_cast<Handle>(s);
}

std::optional<Handle> accept_one(Handle listener) {
    SOCKET s = ::accept(to_socket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return std::nullopt;
    return static_cast<Handle>(s);
}

std::string receive_some(Handle socket, std::size_t max) {
    std::string buffer(max, '\0');
    int n = ::recv(to_socket(socket), buffer.data(), static_cast<int>(max), 0);
    // A closed peer (0) and an error (-1) both yield an empty string, so callers cannot tell them
    // apart.
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

void send_all(Handle socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // A partial send only shortens bytes and loops again. A zero or negative result gives up
        // silently, with no error returned.
        int n = ::send(to_socket(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void close(Handle socket) {
    ::closesocket(to_socket(socket));
}

// Windows has no per-connection switch for it; its delayed ACKs are the system's.
void acknowledge_at_once(int, int) {}

}  // namespace bfp::test::raw_socket
