#include "util/blocking_pool.h"

#include <thread>

#include "util/immortal.h"

namespace bfp {

BlockingPool::BlockingPool(std::size_t threads) : threads_(threads) {
    for (std::size_t i = 0; i < threads; ++i)
        std::thread([this] { serve(); }).detach();
}

void BlockingPool::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void BlockingPool::serve() noexcept {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Posted work catches its own faults (see spawn_blocking).
        work();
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
