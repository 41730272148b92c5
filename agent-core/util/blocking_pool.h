#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace bfp {

// A small set of threads for blocking work (printer listing, printing, the
// test print), reused from task to task so what a thread keeps (CUPS keeps
// one scheduler connection per thread) serves the next task too. A thread is
// started only when work finds none waiting, up to the limit: a waiting
// agent that lists printers now and then keeps one, not the limit's worth of
// stacks. Tasks run in the order posted; a task must not wait for another
// pool task.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // The threads never end and the pool outlives them: only the
    // never-destroyed process pool below is used.
    ~BlockingPool() = default;

    void post(std::function<void()> work);
    // The most threads the pool runs at once.
    std::size_t threads() const { return threads_; }
    // How many it has started so far.
    std::size_t started() const;

  private:
    void serve() noexcept;

    mutable std::mutex m_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    const std::size_t threads_;
    std::size_t started_ = 0;
    std::size_t waiting_ = 0;  // started threads waiting for work
};

// The process's pool. Never destroyed: a task nobody awaits at exit (a
// stopped worker's print) may still be running or queued while the process ends.
BlockingPool& blocking_pool();

}  // namespace bfp
