#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_socket.h"

namespace bfp::test {

// A TCP server on 127.0.0.1 that answers every request (read up to its blank
// line) with the same bytes and closes: for replies no HTTP server would send.
class RawTcpServer {
  public:
    explicit RawTcpServer(std::string reply);
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;
    ~RawTcpServer();

    bool ok() const { return listener_.has_value(); }
    std::string base_url() const;  // "http://127.0.0.1:{port}"

  private:
    void serve();

    std::string reply_;
    int port_ = 0;
    std::optional<raw_socket::Handle> listener_;
    std::mutex m_;
    std::vector<raw_socket::Handle> open_;
    std::thread thread_;
};

}  // namespace bfp::test
