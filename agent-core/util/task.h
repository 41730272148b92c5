#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/background_thread.h"
#include "util/blocking_pool.h"
#include "util/result.h"

namespace bfp {

// Why a task produced no result: it threw (an unrecoverable fault inside it).
struct TaskFailure {
    std::string message;
};

namespace detail {
template <class T>
struct TaskState {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<T, TaskFailure>> result;
};

template <class T, class F>
void run_task_body(const std::shared_ptr<TaskState<T>>& s, F& f) noexcept {
    std::optional<Result<T, TaskFailure>> r;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            r.emplace(std::monostate{});
        } else {
            r.emplace(f());
        }
    } catch (const std::exception& e) {
        r.emplace(Err{TaskFailure{e.what()}});
    } catch (...) {
        r.emplace(Err{TaskFailure{"unknown failure"}});
    }
    std::lock_guard lock(s->m);
    s->result = std::move(r);
    s->cv.notify_all();
}
}  // namespace detail

// Handle of a task running on its own thread. The thread belongs to the task,
// not to the handle: dropping the handle lets the task run to its end; any
// holder of a handle can wait for it, with or without a deadline.
template <class T>
class TaskHandle {
  public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<Value>> s) : s_(std::move(s)) {}

    bool valid() const { return s_ != nullptr; }
    // Whether both handles belong to one task.
    bool same_task(const TaskHandle& other) const { return s_ == other.s_; }

    bool is_finished() const {
        std::lock_guard lock(s_->m);
        return s_->result.has_value();
    }

    // True when the task ended before the deadline.
    template <class Clock, class Duration>
    bool wait_until(std::chrono::time_point<Clock, Duration> deadline) const {
        std::unique_lock lock(s_->m);
        return s_->cv.wait_until(lock, deadline, [&] { return s_->result.has_value(); });
    }

    // Waits until the task ended (true) or stop fired first (false).
    bool wait(std::stop_token stop) const {
        // Registered before the lock is taken: a stop already requested runs
        // the callback at once, and it takes the lock itself.
        std::stop_callback wake(stop, [s = s_] {
            std::lock_guard lock(s->m);
            s->cv.notify_all();
        });
        std::unique_lock lock(s_->m);
        s_->cv.wait(lock, [&] { return s_->result.has_value() || stop.stop_requested(); });
        return s_->result.has_value();
    }

    // Blocks until the task ended and returns its outcome.
    Result<Value, TaskFailure> join() const {
        std::unique_lock lock(s_->m);
        s_->cv.wait(lock, [&] { return s_->result.has_value(); });
        return *s_->result;
    }

  private:
    std::shared_ptr<detail::TaskState<Value>> s_;
};

// Starts f on a new thread of its own. For the long-lived tasks; blocking work
// goes to spawn_blocking. Whoever keeps the handle owns the task; a task
// nobody owns is started with spawn_detached.
template <class F>
[[nodiscard]] auto spawn_task(F f) -> TaskHandle<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    using V = typename TaskHandle<T>::Value;
    auto s = std::make_shared<detail::TaskState<V>>();
    // Shared, so a move-only f fits the thread's copyable body.
    auto work = std::make_shared<F>(std::move(f));
    start_background_thread([s, work] { detail::run_task_body<V>(s, *work); });
    return TaskHandle<T>(s);
}

// Starts f on a thread of the blocking pool: for blocking work (spooler, GDI,
// PDFium, CUPS) that must never run on the caller's thread.
template <class F>
[[nodiscard]] auto spawn_blocking(F f) -> TaskHandle<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    using V = typename TaskHandle<T>::Value;
    auto s = std::make_shared<detail::TaskState<V>>();
    // Shared, so a move-only f fits the pool's copyable work items.
    auto work = std::make_shared<F>(std::move(f));
    blocking_pool().post([s, work] { detail::run_task_body<V>(s, *work); });
    return TaskHandle<T>(s);
}

// Starts f like spawn_task with nobody to stop or await it: only for a task
// that ends by itself or lives as long as the process; the caller says which.
template <class F>
void spawn_detached(F f) {
    (void)spawn_task(std::move(f));
}

// Runs f on the blocking pool and waits for it. A fault inside f comes back as
// TaskFailure instead of crossing the thread.
template <class F>
auto run_blocking(F f) {
    return spawn_blocking(std::move(f)).join();
}

}  // namespace bfp
