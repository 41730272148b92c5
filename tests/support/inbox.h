#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace bfp::test {

// Collects what another thread delivers, for a test to wait on.
template <class T>
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<T> received;

    void put(T item) {
        std::lock_guard lock(m);
        received.push_back(std::move(item));
        cv.notify_all();
    }
    // False when fewer than n arrived within the deadline (a hung listener
    // fails the test instead of hanging it).
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() >= n; });
    }
};

}  // namespace bfp::test
