#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace bfp {

// A boolean watch signal: one sender, one receiver. The receiver sees the
// latest value and can wait for the next change. Dropping the sender counts as
// a change that never ends, so a waiting receiver wakes up and stops.
namespace detail {
struct WatchState {
    std::mutex m;
    std::condition_variable cv;
    bool value = false;
    std::uint64_t version = 0;
    bool closed = false;
    // One source per awaited change: every token handed out before the next
    // change fires with it, so repeated calls (one per long poll) share it
    // instead of piling up until the next change.
    std::optional<std::stop_source> next_change;

    void notify_locked() {
        if (next_change)
            next_change->request_stop();
        next_change.reset();
        cv.notify_all();
    }
};
}  // namespace detail

class WatchSender {
  public:
    explicit WatchSender(std::shared_ptr<detail::WatchState> s) : s_(std::move(s)) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { close(); }

    void send(bool value) {
        if (!s_)
            return;
        std::lock_guard lock(s_->m);
        s_->value = value;
        ++s_->version;
        s_->notify_locked();
    }

  private:
    void close() {
        if (!s_)
            return;
        // Released only after the lock: when the receiver is gone already,
        // this is the last owner, and the mutex must outlive its unlock.
        const std::shared_ptr<detail::WatchState> s = std::move(s_);
        std::lock_guard lock(s->m);
        s->closed = true;
        s->notify_locked();
    }
    std::shared_ptr<detail::WatchState> s_;
};

class WatchReceiver {
  public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState> s)
        : s_(std::move(s)), seen_(s_->version) {}

    // The current value, without marking it as seen.
    bool current() const {
        std::lock_guard lock(s_->m);
        return s_->value;
    }

    bool sender_closed() const {
        std::lock_guard lock(s_->m);
        return s_->closed;
    }

    // A token that fires at the next change after the last seen one, or when
    // the sender is gone. Fires at once if that already happened.
    std::stop_token changed_token() {
        std::lock_guard lock(s_->m);
        if (s_->closed || s_->version != seen_) {
            std::stop_source fired;
            fired.request_stop();
            return fired.get_token();
        }
        if (!s_->next_change)
            s_->next_change.emplace();
        return s_->next_change->get_token();
    }

    // Marks the current version as seen.
    void mark_seen() {
        std::lock_guard lock(s_->m);
        seen_ = s_->version;
    }

    // Blocks until the next change or the sender's loss; marks it as seen.
    void wait_changed() {
        std::unique_lock lock(s_->m);
        s_->cv.wait(lock, [&] { return s_->closed || s_->version != seen_; });
        seen_ = s_->version;
    }

  private:
    std::shared_ptr<detail::WatchState> s_;
    std::uint64_t seen_;
};

inline std::pair<WatchSender, WatchReceiver> make_watch(bool initial) {
    auto s = std::make_shared<detail::WatchState>();
    s->value = initial;
    return {WatchSender(s), WatchReceiver(s)};
}

}  // namespace bfp
