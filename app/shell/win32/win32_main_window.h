#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "shell/desktop_shell.h"
#include "shell/win32/web_view_host.h"

namespace bfp::shell {

// The main window and the web view host inside it. Both are owned here; the
// web view goes before its parent window.
class Win32MainWindow {
  public:
    struct Events {
        // The user closes the window; true keeps it open.
        std::function<bool()> close_requested;
        // The session ends (wParam TRUE): the shell's clean-up, then exit.
        std::function<void()> session_end;
    };

    explicit Win32MainWindow(Events events) : events_(std::move(events)) {}
    ~Win32MainWindow() { destroy(); }
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    ShellResult<void> create();
    void destroy();

    HWND hwnd() const { return hwnd_; }
    WebViewHost* web_view() const { return web_view_.get(); }
    void set_web_view(std::unique_ptr<WebViewHost> web_view) { web_view_ = std::move(web_view); }
    void release_web_view() { web_view_.reset(); }

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    Events events_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<WebViewHost> web_view_;
};

}  // namespace bfp::shell
