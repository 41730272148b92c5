/*
 * Runs one background thread that accepts loopback connections one at a time and plays the
 * scripted replies on each. The destructor, connections() and pause() share the stop flag, the
 * connection count and the list of open sockets with that thread, all under one mutex. Closing the
 * listener and every open socket under that lock is what wakes the thread from a blocked accept or
 * receive. The condition variable cuts short any pause between tail bytes, so shutdown never waits
 * out a slow drip.
 */
#include "support/raw_tcp_server.h"

#include <algorithm>

namespace bfp::test {

RawTcpServer::RawTcpServer(std::string reply)
    : RawTcpServer({Reply{std::move(reply), {}}}, std::chrono::milliseconds(0)) {}

RawTcpServer::RawTcpServer(std::vector<Reply> replies, std::chrono::milliseconds interval)
    : replies_(std::move(replies)), interval_(interval) {
    // On failure no thread is started, so ok() is false and the destructor returns at once.
    listener_ = raw_socket::listen_loopback(port_);
    if (listener_)
        thread_ = std::thread([this] { serve(); });
}

RawTcpServer::~RawTcpServer() {
    if (!listener_)
        return;
    {
        std::lock_guard lock(m_);
        // Set before the closes, so a serve() woken by a close finds stopping_ and leaves instead
        // of serving a connection accepted in a race.
        stopping_ = true;
        raw_socket::close(*listener_);
        for (raw_socket::Handle s : open_)
            raw_socket::close(s);
        open_.clear();
    }
    stopping_cv_.notify_all();
    thread_.join();
}

std::string RawTcpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int RawTcpServer::connections() const {
    std::lock_guard lock(m_);
    return connections_;
}

bool RawTcpServer::pause() {
    std::unique_lock lock(m_);
    // wait_for returns the predicate's value, so true means stopping_ was set and the result is
    // negated; a zero interval returns at once.
    return !stopping_cv_.wait_for(lock, interval_, [this] { return stopping_; });
}

void RawTcpServer::serve() {
    while (auto connection = raw_socket::accept_one(*listener_)) {
        {
            std::lock_guard lock(m_);
            if (stopping_)
                return;
            open_.push_back(*connection);
            ++connections_;
        }
        bool alive = true;
        for (const Reply& reply : replies_) {
            std::string request;
            // Reads until the blank line that ends the headers. Bytes after it that came in the
            // same read are thrown away with request.
            while (alive && request.find("\r\n\r\n") == std::string::npos) {
                std::string got = raw_socket::receive_some(*connection, 4096);
                alive = !got.empty();
                request += got;
            }
            if (!alive)
                break;
            raw_socket::send_all(*connection, reply.head);
            for (char c : reply.tail) {
                if (!pause()) {
                    alive = false;
                    break;
                }
                raw_socket::send_all(*connection, std::string_view(&c, 1));
            }
        }
        std::lock_guard lock(m_);
        // Absent only when the destructor has already closed and cleared it, so a socket is never
        // closed twice.
        auto it = std::find(open_.begin(), open_.end(), *connection);
        if (it == open_.end())
            return;  // closed by the destructor
        open_.erase(it);
        raw_socket::close(*connection);
    }
}

}  // namespace bfp::test
