#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bfp::test::raw_socket {

// The few socket calls a raw TCP test server needs, one source per OS.
using Handle = std::intptr_t;

// A listening socket on 127.0.0.1 and a free port; none on failure. With a
// backlog of 0 the system queues one connection and leaves later ones unanswered.
std::optional<Handle> listen_loopback(int& port, int backlog = 8);
// A connection to 127.0.0.1:port; none on failure.
std::optional<Handle> connect_loopback(int port);
// The next connection; none once the listener was closed.
std::optional<Handle> accept_one(Handle listener);
// Up to max bytes; empty at the end of the stream or on failure.
std::string receive_some(Handle socket, std::size_t max);
void send_all(Handle socket, std::string_view bytes);
// Also wakes a thread blocked in accept_one or receive_some on it.
void close(Handle socket);

// Takes the server end of the loopback connection between these ports out of
// delayed acknowledgements until it next answers (TCP_QUICKACK where the
// system has it): a client that writes a request's headers and body
// separately then never waits for the server's delayed ACK. Nothing when the
// connection is not found.
void acknowledge_at_once(int local_port, int remote_port);

}  // namespace bfp::test::raw_socket
