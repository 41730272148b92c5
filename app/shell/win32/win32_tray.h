#pragma once

#include <windows.h>

#include <memory>
#include <span>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// The notification-area icon through Shell_NotifyIconW, owned by a hidden
// top-level window of its own (a message-only window would not receive the
// "TaskbarCreated" broadcast). The menu opens on a right-button release; every
// mouse message goes to the icon handler; the icon comes back when Explorer
// restarts; destroying the object removes it.
class Win32Tray {
  public:
    static constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
    static constexpr UINT ICON_ID = 1;
    // Menu item i has command id FIRST_COMMAND + i.
    static constexpr UINT FIRST_COMMAND = 100;

    static ShellResult<std::unique_ptr<Win32Tray>> create(TraySpec spec,
                                                          std::span<const unsigned char> rgba_32);
    Win32Tray(TraySpec spec, HICON icon);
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
    void open_menu();

    TraySpec spec_;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    HWND window_ = nullptr;
    UINT taskbar_created_ = 0;
};

// A 32 × 32 icon from RGBA bytes (rows top to bottom, straight alpha).
HICON icon_from_rgba(std::span<const unsigned char> rgba, int size);

}  // namespace bfp::shell
