/*
 * A background thread drains a worker's event queue into a vector under a mutex. It wakes every
 * waiter on each event, and once more when receive() comes back empty, which marks the sender
 * gone. Tests either block on a predicate or take copied snapshots. The destructor joins that
 * thread, so destroying the log blocks until the sending side has closed.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "jobs/worker_event.h"
#include "util/unbounded_queue.h"

namespace bfp::test {

// Collects a worker's events on a thread of its own, so a test can wait for
// an event while the loop runs.
class EventLog {
  public:
    // The receiver is moved into the lambda, which is mutable so receive() can be called on it.
    // The thread is the last member, so the mutex, condition variable and vector exist before it
    // starts.
    explicit EventLog(QueueReceiver<WorkerEvent> rx)
        : thread_([this, rx = std::move(rx)]() mutable {
              while (auto e = rx.receive()) {
                  std::lock_guard lock(m_);
                  events_.push_back(std::move(*e));
                  cv_.notify_all();
              }
              std::lock_guard lock(m_);
              closed_ = true;
              cv_.notify_all();
          }) {}
    ~EventLog() { thread_.join(); }

    // The predicate runs under the lock after each wake-up, so it must not call events() or of()
    // on this log. The non-recursive mutex would deadlock. Returns false when the timeout passes
    // with the predicate still false.
    bool wait_for(const std::function<bool(const std::vector<WorkerEvent>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

    // Waits until the sender is gone (the loop ended).
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return closed_; });
    }

    // Returns a copy so the caller can iterate without holding the lock while the thread keeps
    // appending.
    std::vector<WorkerEvent> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

    // Picks the events holding alternative T of the variant, copying each one. It works on one
    // snapshot, so events arriving meanwhile are not included.
    template <class T>
    std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& e : events()) {
            if (auto* v = std::get_if<T>(&e))
                out.push_back(*v);
        }
        return out;
    }

  private:
    // Mutable so the const readers can lock it.
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<WorkerEvent> events_;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace bfp::test
