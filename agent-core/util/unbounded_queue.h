#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace bfp {

// A first-in first-out queue from one sender to one receiver that never makes
// the sender wait. Sending after the receiver is gone drops the value; the
// receiver sees the end once the sender is gone and the queue is drained.
namespace detail {
template <class T>
struct QueueState {
    std::mutex m;
    std::condition_variable cv;
    std::deque<T> items;
    bool sender_closed = false;
    bool receiver_closed = false;
};
}  // namespace detail

template <class T>
class QueueSender {
  public:
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
    QueueSender(QueueSender&&) noexcept = default;
    QueueSender& operator=(QueueSender&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    QueueSender(const QueueSender&) = delete;
    QueueSender& operator=(const QueueSender&) = delete;
    ~QueueSender() { close(); }

    // Returns false when the receiver is gone and the value was dropped.
    bool send(T value) {
        if (!s_)
            return false;
        std::lock_guard lock(s_->m);
        if (s_->receiver_closed)
            return false;
        s_->items.push_back(std::move(value));
        s_->cv.notify_one();
        return true;
    }

  private:
    void close() {
        if (!s_)
            return;
        // Released only after the lock: with the receiver gone, this is the
        // last owner, and the mutex must outlive its unlock.
        const std::shared_ptr<detail::QueueState<T>> s = std::move(s_);
        std::lock_guard lock(s->m);
        s->sender_closed = true;
        s->cv.notify_all();
    }
    std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class QueueReceiver {
  public:
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
    QueueReceiver(QueueReceiver&&) noexcept = default;
    // The queue this receiver held is closed first, so its sender stops
    // filling a queue nobody reads.
    QueueReceiver& operator=(QueueReceiver&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() { close(); }

    // The next value, or nothing once the sender is gone and all values were taken.
    std::optional<T> receive() {
        std::unique_lock lock(s_->m);
        s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->sender_closed; });
        if (s_->items.empty())
            return std::nullopt;
        T v = std::move(s_->items.front());
        s_->items.pop_front();
        return v;
    }

  private:
    void close() {
        if (!s_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_closed = true;
            dropped.swap(s_->items);
        }
        s_.reset();
    }
    std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue() {
    auto s = std::make_shared<detail::QueueState<T>>();
    return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

}  // namespace bfp
