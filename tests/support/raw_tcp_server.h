#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_socket.h"

namespace bfp::test {

// A TCP server on 127.0.0.1 for replies no HTTP server would send, or not
// that slowly. On each connection it answers the requests (read up to their
// blank line) in turn with the replies given: each reply's head goes out in
// one send (so body bytes in it arrive with the headers), then its tail one
// byte every interval. After the last reply the connection closes.
class RawTcpServer {
  public:
    struct Reply {
        std::string head;
        std::string tail;
    };

    // Every request answered with the same bytes at once.
    explicit RawTcpServer(std::string reply);
    RawTcpServer(std::vector<Reply> replies, std::chrono::milliseconds interval);
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;
    ~RawTcpServer();

    bool ok() const { return listener_.has_value(); }
    std::string base_url() const;  // "http://127.0.0.1:{port}"
    int connections() const;

  private:
    void serve();
    // Waits one interval; false when stopping.
    bool pause();

    std::vector<Reply> replies_;
    std::chrono::milliseconds interval_;
    int port_ = 0;
    std::optional<raw_socket::Handle> listener_;
    mutable std::mutex m_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    int connections_ = 0;
    std::vector<raw_socket::Handle> open_;
    std::thread thread_;
};

}  // namespace bfp::test
