#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/desktop_shell.h"
#include "shell/win32/ui_clock.h"
#include "shell/win32/web_view_host.h"
#include "shell/win32/win32_held_events.h"
#include "shell/win32/win32_web_view_recovery.h"

namespace bfp::shell {

// The main window and the web view host inside it, with the web view's life:
// made again after a loss or a failed creation (WebViewRecovery), let go
// while the window is hidden a while, and the events of a hidden page held
// (HeldEvents). All owned here, used on the UI thread; the web view goes
// before its parent window.
class Win32MainWindow {
  public:
    struct Events {
        // The user closes the window; true keeps it open.
        std::function<bool()> close_requested;
        // The session ends (wParam TRUE): the shell's clean-up, then exit.
        std::function<void()> session_end;
        // Runs fn on the event-loop thread later; false when the loop cannot
        // be reached. A host is not destroyed inside its own callback.
        std::function<bool(std::function<void()>)> post;
        // A message the page posted, with the address of its document.
        std::function<void(const std::string& source_url, const std::string& text)> page_message;
        // A navigation out of the embedded origin, already refused by the host.
        std::function<void(const std::string& url)> external_link;
        // No web view at all, and none ever made (no runtime at start): the
        // program cannot show anything, ever.
        std::function<void(const std::string& error)> cannot_show;
    };

    Win32MainWindow(Events events, UiClock clock,
                    std::chrono::milliseconds release_hidden_after = RELEASE_HIDDEN_WEB_VIEW_AFTER);
    ~Win32MainWindow();
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    // The host start_web_view() starts, and how to make the next ones.
    void set_web_view(WebViewHostFactory factory, WebViewHostOptions options,
                      std::unique_ptr<WebViewHost> web_view);

    ShellResult<void> create();
    // Starts the host in the created window.
    ShellResult<void> start_web_view();
    // After destroy(): the window again, its web view coming the way a lost
    // one does, with the same retries.
    ShellResult<void> create_again();
    // Nothing more is made; the page is given what it was owed (an update's
    // "installing", say), then the web view goes, then the window.
    void destroy();

    HWND hwnd() const { return hwnd_; }
    bool hidden() const;
    void show();
    void hide();
    void unminimize();
    ShellResult<void> focus();

    // An event for the page: held while the window is hidden, dropped while
    // there is no web view (a new page asks get_state).
    void deliver_event(const std::string& event, std::string script);
    // An answer for the document counted page_generation, dropped when the
    // page has been reloaded since.
    void answer(const std::string& script, std::uint64_t page_generation);
    // Counts documents of the page.
    std::uint64_t page_generation() const { return page_generation_; }

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    // The web view's life after start (win32_main_window_web_view.cpp).
    WebViewEvents web_view_events();
    void on_web_view_created();
    void on_web_view_lost(const std::string& error);
    void on_web_view_failed(const std::string& error, bool fatal);
    // A new host, started; recovery_ calls it.
    ShellResult<void> make_web_view_again();
    // The hidden window's web view goes after a while.
    void release_later();
    void release_hidden_web_view();

    Events events_;
    UiClock clock_;
    std::chrono::milliseconds release_hidden_after_;
    WebViewHostFactory make_web_view_;
    WebViewHostOptions web_view_options_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<WebViewHost> web_view_;
    // Counts hosts made, so a report of a host since replaced is dropped.
    std::uint64_t view_generation_ = 0;
    // Counts documents of the page, so an answer meant for a page that has
    // since been reloaded is not delivered to the new one.
    std::uint64_t page_generation_ = 0;
    WebViewRecovery recovery_;
    UiTimer release_timer_;
    HeldEvents held_events_;
    // What the host's callbacks reach this window through; gone with it.
    std::shared_ptr<Win32MainWindow*> self_ = std::make_shared<Win32MainWindow*>(this);
};

}  // namespace bfp::shell
