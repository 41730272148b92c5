#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace bfp::shell {

// The thread's message loop and the message-only window through which other
// threads post work to it, in the order of posting.
class Win32MessageLoop {
  public:
    // Creates the message window on the calling thread, the loop's.
    Win32MessageLoop();
    ~Win32MessageLoop() { destroy(); }
    Win32MessageLoop(const Win32MessageLoop&) = delete;
    Win32MessageLoop& operator=(const Win32MessageLoop&) = delete;

    bool ready() const { return window_ != nullptr; }
    // GetLastError() of a failed creation.
    DWORD create_error() const { return create_error_; }
    bool on_loop_thread() const { return GetCurrentThreadId() == thread_; }

    // Callable from any thread; false when the loop cannot be reached.
    bool post(std::function<void()> fn);
    // Runs fn on the loop's thread and waits for it (at once when called there).
    void run_and_wait(const std::function<void()>& fn);

    void start() { running_ = true; }
    void stop() { running_ = false; }
    // Dispatches messages until stop() or WM_QUIT.
    void run();
    void destroy();

    // The log reaches its file before the process goes.
    [[noreturn]] static void end_process(int code);

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void drain();

    DWORD thread_ = 0;
    HWND window_ = nullptr;
    DWORD create_error_ = 0;
    bool running_ = false;
    std::mutex posted_m_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace bfp::shell
