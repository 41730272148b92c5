#include "util/background_thread.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "util/immortal.h"

namespace bfp {
namespace {

class Reaper {
  public:
    void start(std::function<void()> body) {
        std::lock_guard lock(m_);
        if (!reaper_.joinable())
            reaper_ = std::thread([this] { reap(); });
        auto slot = running_.emplace(running_.end());
        try {
            // The lock is held until the slot holds the thread, so an early
            // end cannot hand over an empty slot.
            *slot = std::thread([this, slot, body = std::move(body)]() mutable {
                body();
                body = nullptr;  // what the body holds goes before the thread ends
                ended(slot);
            });
        } catch (...) {
            running_.erase(slot);
            throw;
        }
    }

  private:
    void ended(std::list<std::thread>::iterator slot) {
        std::lock_guard lock(m_);
        ended_.splice(ended_.end(), running_, slot);
        ready_.notify_one();
    }

    void reap() noexcept {
        std::unique_lock lock(m_);
        for (;;) {
            ready_.wait(lock, [this] { return !ended_.empty(); });
            std::list<std::thread> done;
            done.splice(done.end(), ended_);
            lock.unlock();
            // Each has returned from its body; joining only waits out its exit.
            for (auto& t : done)
                t.join();
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable ready_;
    std::list<std::thread> running_;
    std::list<std::thread> ended_;
    std::thread reaper_;
};

Reaper& reaper() {
    // Never destroyed: background threads may still be running while the
    // process ends.
    static Immortal<Reaper> instance;
    return instance.get();
}

}  // namespace

void start_background_thread(std::function<void()> body) {
    reaper().start(std::move(body));
}

}  // namespace bfp
