#include "support/raw_tcp_server.h"

#include <algorithm>

namespace bfp::test {

RawTcpServer::RawTcpServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = raw_socket::listen_loopback(port_);
    if (listener_)
        thread_ = std::thread([this] { serve(); });
}

RawTcpServer::~RawTcpServer() {
    if (!listener_)
        return;
    {
        std::lock_guard lock(m_);
        raw_socket::close(*listener_);
        for (raw_socket::Handle s : open_)
            raw_socket::close(s);
        open_.clear();
    }
    thread_.join();
}

std::string RawTcpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RawTcpServer::serve() {
    while (auto connection = raw_socket::accept_one(*listener_)) {
        {
            std::lock_guard lock(m_);
            open_.push_back(*connection);
        }
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            std::string got = raw_socket::receive_some(*connection, 4096);
            if (got.empty())
                break;
            request += got;
        }
        raw_socket::send_all(*connection, reply_);
        std::lock_guard lock(m_);
        auto it = std::find(open_.begin(), open_.end(), *connection);
        if (it == open_.end())
            return;  // closed by the destructor
        open_.erase(it);
        raw_socket::close(*connection);
    }
}

}  // namespace bfp::test
