/*
 * Shows a notification-area icon owned by a hidden window. The window's procedure sends icon mouse
 * messages, menu commands, session-end and close messages, the retry timer and Explorer's restart
 * broadcast to the TraySpec and Win32TrayEnding callbacks or to the retry logic. create() builds
 * the icon, the popup menu and the window, passing the object as the window's creation parameter,
 * then adds the icon. If the add fails, it pumps messages and retries through handle() until the
 * icon appears or RETRY_PATIENCE passes. The destructor removes the icon and destroys the window,
 * menu and icon.
 */
#include "shell/win32/win32_tray.h"

#include <shellapi.h>

#include <cwchar>

#include "log/logging.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_window_owner.h"

namespace bfp::shell {

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"BramblefieldPrintTray";

// known is false for mouse messages with no mapping, such as a middle double click, so handle()
// does not forward them.
TrayIconEvent event_of(LPARAM lparam, bool& known) {
    known = true;
    TrayIconEvent e;
    switch (LOWORD(lparam)) {
        case WM_LBUTTONDOWN:
            return {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, false};
        case WM_LBUTTONUP:
            return {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true};
        case WM_RBUTTONDOWN:
            return {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, false};
        case WM_RBUTTONUP:
            return {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, true};
        case WM_MBUTTONDOWN:
            return {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, false};
        case WM_MBUTTONUP:
            return {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, true};
        case WM_LBUTTONDBLCLK:
            return {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, false};
        case WM_RBUTTONDBLCLK:
            return {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Right, false};
        case WM_MOUSEMOVE:
            return {TrayIconEvent::Kind::Move, TrayIconEvent::Button::None, false};
        default:
            known = false;
            return e;
    }
}

}  // namespace

HICON icon_from_rgba(std::span<const unsigned char> rgba, int size) {
    // For size 32 exactly 4096 bytes are needed; any other length gives nullptr before anything is
    // allocated.
    if (rgba.size() != static_cast<std::size_t>(size * size * 4))
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // These masks make each 32-bit pixel lie in memory as B, G, R, A, which is why the loop swaps
    // red and blue.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color)
        return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    // Example: an opaque red pixel given as 255, 0, 0, 255 is stored as 0, 0, 255, 255.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out[i + 0] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i + 0];
        out[i + 3] = rgba[i + 3];
    }
    // The mask is unused when the colour bitmap has alpha, but required.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    // TRUE marks an icon rather than a cursor. CreateIconIndirect copies both bitmaps, so they are
    // deleted right after.
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

ShellResult<std::unique_ptr<Win32Tray>> Win32Tray::create(TraySpec spec,
                                                          std::span<const unsigned char> rgba_32,
                                                          Win32TrayApi api,
                                                          Win32TrayEnding ending) {
    HICON icon = icon_from_rgba(rgba_32, 32);
    if (!icon)
        return make_err(
            ShellError{"cannot create the tray icon image: " + win32_error_text(GetLastError())});
    // From here the unique_ptr owns the icon, so each early return frees the icon, menu and window
    // through the destructor.
    auto tray = std::make_unique<Win32Tray>(std::move(spec), icon, api);
    tray->ending_ = std::move(ending);

    tray->menu_ = CreatePopupMenu();
    if (!tray->menu_)
        return make_err(
            ShellError{"cannot create the tray menu: " + win32_error_text(GetLastError())});
    for (std::size_t i = 0; i < tray->spec_.menu.size(); ++i) {
        // "&" would make the next letter a mnemonic; the texts have none.
        std::wstring text = widen(tray->spec_.menu[i].text);
        std::wstring escaped;
        for (wchar_t c : text) {
            if (c == L'&')
                escaped.push_back(L'&');
            escaped.push_back(c);
        }
        // Item i gets command FIRST_COMMAND + i, and handle() subtracts it to find
        // spec_.menu[i].id. Example: the third item is command 102.
        if (!AppendMenuW(tray->menu_, MF_STRING | MF_ENABLED, FIRST_COMMAND + i, escaped.c_str())) {
            return make_err(ShellError{"cannot create the menu item \"" + tray->spec_.menu[i].id +
                                       "\": " + win32_error_text(GetLastError())});
        }
    }

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    // The broadcast Explorer sends when the task bar is created again has no fixed number;
    // handle() compares messages against this registered value.
    tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A zero-size window that is never shown. It stays top-level so it receives broadcasts,
    // session messages and WM_CLOSE.
    tray->window_ = CreateWindowExW(0, WINDOW_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, tray.get());
    if (!tray->window_)
        return make_err(
            ShellError{"cannot create the tray window: " + win32_error_text(GetLastError())});
    // The retry wait runs only when both the add and the presence check fail.
    if (!tray->add_icon() && !tray->wait_for_notification_area())
        return make_err(ShellError{"cannot add the tray icon: " + tray->add_failure()});
    return tray;
}

Win32Tray::Win32Tray(TraySpec spec, HICON icon, Win32TrayApi api)
    : spec_(std::move(spec)), api_(api), icon_(icon) {}

Win32Tray::~Win32Tray() {
    if (window_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = ICON_ID;
        api_.Shell_NotifyIconW(NIM_DELETE, &data);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (menu_)
        DestroyMenu(menu_);
    if (icon_)
        DestroyIcon(icon_);
}

bool Win32Tray::add_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = ICON_ID;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = CALLBACK_MESSAGE;
    data.hIcon = icon_;
    std::wstring tip = widen(spec_.tooltip);
    // At most one character less than the buffer is copied, so the zero from {} always ends the
    // tip; longer tooltips are cut.
    wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    // Cleared first, so a failure that sets no code leaves add_error_ at ERROR_SUCCESS;
    // add_failure reports that as no answer.
    SetLastError(ERROR_SUCCESS);
    if (api_.Shell_NotifyIconW(NIM_ADD, &data))
        return true;
    add_error_ = GetLastError();
    // NIM_ADD gives up after a few seconds without an answer from Explorer,
    // which may still have added the icon; adding it again would fail.
    return icon_present();
}

std::string Win32Tray::add_failure() const {
    // A failed NIM_ADD often leaves no error code (it timed out talking to
    // Explorer); "completed successfully" would be no reason at all.
    if (add_error_ == ERROR_SUCCESS)
        return "the notification area did not answer";
    return win32_error_text(add_error_);
}

bool Win32Tray::wait_for_notification_area() {
    log::get(log::APP)->warn(
        "the notification area did not take the tray icon ({}); trying again for up to {}s",
        add_failure(), RETRY_PATIENCE.count());
    // The deadline comes from the injected clock, so tests can advance time without waiting the
    // full 60 s.
    retry_deadline_ = api_.clock->now() + RETRY_PATIENCE;
    retrying_ = true;
    retries_ = 0;
    SetTimer(window_, RETRY_TIMER, static_cast<UINT>(api_.retry_every.count()), nullptr);
    // The set-up step waits here; the loop keeps running for the window and
    // its web view meanwhile, as the main loop would.
    MSG message;
    while (!icon_added_ && api_.clock->now() < retry_deadline_) {
        // 0 means WM_QUIT was taken from the queue; -1 means GetMessageW failed. Either ends the
        // wait early.
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The quit request belongs to the main loop; leave it for that.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got == -1)
            break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    KillTimer(window_, RETRY_TIMER);
    retrying_ = false;
    if (!icon_added_) {
        log::get(log::APP)->error("the tray icon could not be added in {}s ({} retries)",
                                  RETRY_PATIENCE.count(), retries_);
    }
    return icon_added_;
}

void Win32Tray::retry_add(const char* reason) {
    // Timer ticks and TaskbarCreated may still arrive after success or past the deadline; both are
    // ignored then.
    if (icon_added_ || api_.clock->now() >= retry_deadline_)
        return;
    ++retries_;
    if (add_icon()) {
        icon_added_ = true;
        log::get(log::APP)->info("tray icon added on retry {} ({})", retries_, reason);
        return;
    }
    log::get(log::APP)->warn("tray icon retry {} ({}) failed: {}", retries_, reason, add_failure());
}

bool Win32Tray::icon_present() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = ICON_ID;
    // NIM_MODIFY fails for an icon that is not there, so setting the icon to itself serves as a
    // presence test.
    data.uFlags = NIF_ICON;
    data.hIcon = icon_;
    return api_.Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void Win32Tray::open_menu() {
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground window the menu would not close when the user
    // clicks elsewhere; the posted message lets it close properly.
    SetForegroundWindow(window_);
    // TrackPopupMenu returns once the menu closes. A chosen item arrives later as WM_COMMAND to
    // window_ and goes through handle().
    TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT CALLBACK Win32Tray::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* tray = window_owner<Win32Tray>(hwnd, message, lparam);
    if (!tray)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    // Exceptions must not cross the system's call into the window procedure. A failing handler is
    // logged and answers 0.
    try {
        return tray->handle(hwnd, message, wparam, lparam);
    } catch (...) {
        log::get(log::APP)->error("a tray handler failed");
        return 0;
    }
}

LRESULT Win32Tray::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == CALLBACK_MESSAGE) {
        bool known = false;
        TrayIconEvent event = event_of(lparam, known);
        if (known && spec_.on_icon)
            spec_.on_icon(event);
        // The menu opens only after the icon handler has seen the same right-button release.
        if (LOWORD(lparam) == WM_RBUTTONUP)
            open_menu();
        return 0;
    }
    // A high word of 0 marks a menu command, not an accelerator or a control notification.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        UINT command = LOWORD(wparam);
        if (command >= FIRST_COMMAND && command < FIRST_COMMAND + spec_.menu.size() &&
            spec_.on_menu) {
            spec_.on_menu(spec_.menu[command - FIRST_COMMAND].id);
        }
        return 0;
    }
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // nothing to save: the agent may always end
        case WM_ENDSESSION:
            // wparam is FALSE when the session turns out not to end, so the callback runs only for
            // a real end.
            if (wparam && ending_.on_session_end)
                ending_.on_session_end();
            return 0;
        case WM_CLOSE:
            // Never DefWindowProc: destroying this window would leave the
            // agent printing with no icon to reach it by.
            if (ending_.on_close)
                ending_.on_close();
            return 0;
        default:
            break;
    }
    if (message == WM_TIMER && wparam == RETRY_TIMER) {
        retry_add("timer");
        return 0;
    }
    if (taskbar_created_ != 0 && message == taskbar_created_) {
        // During create()'s retry wait, the broadcast counts as one more attempt. Otherwise the
        // icon was lost when Explorer restarted and is added back.
        if (retrying_) {
            retry_add("TaskbarCreated");
            return 0;
        }
        if (!add_icon())
            log::get(log::APP)->warn(
                "could not add the tray icon again after the task bar restarted");
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace bfp::shell
