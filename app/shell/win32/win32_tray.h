#pragma once

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/desktop_shell.h"
#include "util/clock.h"

namespace bfp::shell {

// What the tray needs of the notification area and of time, replaceable so
// tests can play an Explorer that is not ready yet without waiting a minute.
struct Win32TrayApi {
    decltype(&::Shell_NotifyIconW) Shell_NotifyIconW = ::Shell_NotifyIconW;
    Clock* clock = &system_clock();
    // How often the icon is tried again while the notification area refuses it.
    std::chrono::milliseconds retry_every = std::chrono::seconds(2);
};

// How the tray's window ends the program. Windows ends a session (log-off,
// shut-down, Restart Manager closing the agent for an update) through every
// top-level window, and the installer and taskkill close the agent with a
// WM_CLOSE to this window, found by its class.
struct Win32TrayEnding {
    // WM_CLOSE: quit as the menu's "Quit" does.
    std::function<void()> on_close;
    // WM_ENDSESSION for an ending session: clean up and end now, before the
    // handler returns (Windows may end the process after it).
    std::function<void()> on_session_end;
};

// The notification-area icon through Shell_NotifyIconW, owned by a hidden
// top-level window of its own (a message-only window would not receive the
// "TaskbarCreated" broadcast). The menu opens on a right-button release; every
// mouse message goes to the icon handler; the icon comes back when Explorer
// restarts; destroying the object removes it.
//
// At log-on Explorer's notification area may not be ready when the agent
// starts, and NIM_ADD fails. create() then keeps the event loop running and
// tries again on "TaskbarCreated" and on a timer, for up to RETRY_PATIENCE,
// before it reports the failure.
class Win32Tray {
  public:
    static constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
    static constexpr UINT ICON_ID = 1;
    // Menu item i has command id FIRST_COMMAND + i.
    static constexpr UINT FIRST_COMMAND = 100;
    static constexpr UINT_PTR RETRY_TIMER = 1;
    static constexpr std::chrono::seconds RETRY_PATIENCE{60};

    static ShellResult<std::unique_ptr<Win32Tray>> create(TraySpec spec,
                                                          std::span<const unsigned char> rgba_32,
                                                          Win32TrayApi api = {},
                                                          Win32TrayEnding ending = {});
    Win32Tray(TraySpec spec, HICON icon, Win32TrayApi api = {});
    ~Win32Tray();
    Win32Tray(const Win32Tray&) = delete;
    Win32Tray& operator=(const Win32Tray&) = delete;

    HWND window() const { return window_; }
    // Whether Explorer currently shows the icon (NIM_MODIFY succeeds).
    bool icon_present() const;

  private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    bool add_icon();
    std::string add_failure() const;
    // Pumps messages until the icon is in or RETRY_PATIENCE has passed.
    bool wait_for_notification_area();
    void retry_add(const char* reason);
    void open_menu();

    TraySpec spec_;
    Win32TrayApi api_;
    Win32TrayEnding ending_;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    HWND window_ = nullptr;
    UINT taskbar_created_ = 0;
    DWORD add_error_ = 0;
    bool retrying_ = false;
    bool icon_added_ = false;
    int retries_ = 0;
    Clock::Instant retry_deadline_{};
};

// A 32 × 32 icon from RGBA bytes (rows top to bottom, straight alpha).
HICON icon_from_rgba(std::span<const unsigned char> rgba, int size);

}  // namespace bfp::shell
