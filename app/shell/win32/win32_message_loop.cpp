/*
 * Runs a thread's Win32 message loop and gives other threads a way to queue callables onto it. The
 * constructor creates a hidden message-only window on the calling thread, so run() must be called
 * on that same thread, which on_loop_thread() checks. post() appends a task to a mutex-guarded
 * deque and posts RUN_POSTED to the window. proc, called from DispatchMessageW on the loop thread,
 * then drains the deque in order. run_and_wait() builds on post() by adding a shared completion
 * flag and a bounded wait.
 */
#include "shell/win32/win32_message_loop.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>

#include "log/logging.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_window_owner.h"

namespace bfp::shell {

namespace {

// An application-private message number above WM_APP, so no system message uses it.
constexpr UINT RUN_POSTED = WM_APP + 10;
constexpr const wchar_t* MESSAGE_CLASS = L"BramblefieldPrintMessages";

}  // namespace

// The creating thread's id is the one on_loop_thread() compares against.
Win32MessageLoop::Win32MessageLoop() : thread_(GetCurrentThreadId()) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.lpszClassName = MESSAGE_CLASS;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    // HWND_MESSAGE makes a window that is never shown and only receives messages; this goes in as
    // the creation parameter so proc can find its owner.
    window_ =
        CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
    // On failure window_ stays null, so ready() reports false and create_error() gives the cause.
    if (!window_)
        create_error_ = GetLastError();
}

void Win32MessageLoop::destroy() {
    if (!window_)
        return;
    // The window's user-data slot is cleared before DestroyWindow sends its last messages.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    // With window_ null a second call returns at once, so the destructor can call destroy() after
    // an explicit one.
    window_ = nullptr;
}

void Win32MessageLoop::run() {
    MSG message;
    // running_ is only checked between messages, so stop() takes effect once the current dispatch
    // returns; GetMessageW gives 0 for WM_QUIT and -1 on error.
    while (running_) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // After the loop ends, a later run() needs start() again.
    running_ = false;
}

// std::_Exit skips destructors and atexit handlers, so the log is flushed by hand first.
void Win32MessageLoop::end_process(int code) {
    log::flush_all();
    std::_Exit(code);
}

bool Win32MessageLoop::post(std::function<void()> fn) {
    {
        // The task is queued before the message is posted, so the drain that message triggers
        // finds it; a failed post leaves it queued for a later drain.
        std::lock_guard lock(posted_m_);
        posted_.push_back(std::move(fn));
    }
    if (PostMessageW(window_, RUN_POSTED, 0, 0))
        return true;
    log::get(log::APP)->error("could not reach the event loop: {}",
                              win32_error_text(GetLastError()));
    return false;
}

// Each task is taken out under the lock and run without it, so a task may post more work without
// deadlocking, and that work runs in the same drain. A later RUN_POSTED can therefore find the
// deque already empty.
void Win32MessageLoop::drain() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(posted_m_);
            if (posted_.empty())
                return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        // Exceptions are logged and swallowed so one failing task neither skips the rest nor
        // unwinds through the window procedure.
        try {
            fn();
        } catch (const std::exception& e) {
            log::get(log::APP)->error("event-loop task failed: {}", e.what());
        } catch (...) {
            log::get(log::APP)->error("event-loop task failed");
        }
    }
}

LRESULT CALLBACK Win32MessageLoop::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* loop = window_owner<Win32MessageLoop>(hwnd, message, lparam);
    // loop is null when no owner is found, and those messages get default handling.
    if (loop && message == RUN_POSTED) {
        loop->drain();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32MessageLoop::run_and_wait(const std::function<void()>& fn) {
    // On the loop thread fn runs directly, because waiting there would block the very thread that
    // has to run it.
    if (on_loop_thread()) {
        fn();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared ownership keeps the flag alive if the wait times out and this frame returns before
    // the task runs.
    auto done = std::make_shared<Done>();
    post([fn, done] {
        fn();
        std::lock_guard lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    // Bounded: a loop that no longer runs must not hold the install up.
    std::unique_lock lock(done->m);
    // The predicate covers spurious wake-ups and a notify that comes before the wait begins; on
    // timeout the method returns even though fn may not have run.
    if (!done->cv.wait_for(lock, std::chrono::seconds(10), [&] { return done->done; }))
        log::get(log::APP)->warn("the event loop did not run the exit clean-up in time");
}

}  // namespace bfp::shell
