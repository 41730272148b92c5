#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace bfp {

// A small fixed set of threads for blocking work (printer listing, printing,
// the test print), reused from task to task so what a thread keeps (CUPS
// keeps one scheduler connection per thread) serves the next task too. Tasks
// run in the order posted; a task must not wait for another pool task.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // The threads are detached and the pool outlives them: only the
    // never-destroyed process pool below is used.
    ~BlockingPool() = default;

    void post(std::function<void()> work);
    std::size_t threads() const { return threads_; }

  private:
    void serve() noexcept;

    std::mutex m_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    const std::size_t threads_;
};

// The process's pool. Never destroyed: a task nobody awaits at exit (a
// stopped worker's print) may still be running or queued while the process ends.
BlockingPool& blocking_pool();

}  // namespace bfp
