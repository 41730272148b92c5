#include "util/blocking_pool.h"

#include "util/background_thread.h"
#include "util/immortal.h"

namespace bfp {

BlockingPool::BlockingPool(std::size_t threads) : threads_(threads) {}

void BlockingPool::post(std::function<void()> work) {
    bool start = false;
    {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(work));
        // Every waiting thread takes one queued task; a task beyond them
        // gets a thread of its own while the limit allows.
        if (queue_.size() > waiting_ && started_ < threads_) {
            ++started_;
            ++waiting_;  // from its start: it takes a task as soon as it runs
            start = true;
        }
    }
    if (start)
        start_background_thread([this] { serve(); });
    ready_.notify_one();
}

std::size_t BlockingPool::started() const {
    std::lock_guard lock(m_);
    return started_;
}

void BlockingPool::serve() noexcept {
    std::unique_lock lock(m_);
    for (;;) {
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --waiting_;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Posted work catches its own faults (see spawn_blocking).
        work();
        work = nullptr;  // what the task holds goes before the thread waits again
        lock.lock();
        ++waiting_;
    }
}

BlockingPool& blocking_pool() {
    // One blocking task per worker run at a time, an old run that is still
    // printing, and the test print: four threads leave room for all of them.
    constexpr std::size_t THREADS = 4;
    static Immortal<BlockingPool> pool(THREADS);
    return pool.get();
}

}  // namespace bfp
