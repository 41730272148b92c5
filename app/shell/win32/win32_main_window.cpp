#include "shell/win32/win32_main_window.h"

#include "build_settings.h"
#include "log/logging.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_window_owner.h"

namespace bfp::shell {

namespace {

constexpr const wchar_t* MAIN_WINDOW_CLASS = L"BramblefieldPrintWindow";
// The application icon group in the executable's resources.
constexpr WORD APP_ICON_RESOURCE = 32512;
// WS_CLIPCHILDREN: the frame does not paint its background over the web view
// while it is resized.
constexpr DWORD MAIN_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int LOGICAL_DPI = 96;

// The outer size of a window whose client area is width × height logical
// pixels at this DPI.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), LOGICAL_DPI),
              MulDiv(height, static_cast<int>(dpi), LOGICAL_DPI)};
    AdjustWindowRectExForDpi(&rect, MAIN_STYLE, FALSE, 0, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

UINT window_dpi(HWND hwnd) {
    UINT dpi = hwnd ? GetDpiForWindow(hwnd) : GetDpiForSystem();
    return dpi ? dpi : LOGICAL_DPI;
}

}  // namespace

Win32MainWindow::Win32MainWindow(Events events, UiClock clock,
                                 std::chrono::milliseconds release_hidden_after)
    : events_(std::move(events)),
      clock_(std::move(clock)),
      release_hidden_after_(release_hidden_after),
      recovery_(clock_, [this] { return make_web_view_again(); }),
      held_events_(clock_, [this](const std::string& script) {
          if (web_view_)
              web_view_->run_script(script);
      }) {}

Win32MainWindow::~Win32MainWindow() {
    self_.reset();
    destroy();
}

LRESULT CALLBACK Win32MainWindow::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* window = window_owner<Win32MainWindow>(hwnd, message, lparam);
    if (!window)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    try {
        return window->handle(hwnd, message, wparam, lparam);
    } catch (...) {
        log::get(log::APP)->error("the main window's handler failed");
        return 0;
    }
}

LRESULT Win32MainWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE: {
            if (events_.close_requested && events_.close_requested())
                return 0;
            break;
        }
        case WM_ENDSESSION:
            // Also here: the session may end before the tray exists.
            if (wparam && events_.session_end)
                events_.session_end();
            return 0;
        case WM_DESTROY:
            if (hwnd_ == hwnd) {
                web_view_.reset();
                hwnd_ = nullptr;
            }
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            SIZE min = outer_size(build::MAIN_WINDOW_MIN_WIDTH, build::MAIN_WINDOW_MIN_HEIGHT,
                                  window_dpi(hwnd));
            info->ptMinTrackSize = POINT{min.cx, min.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the window the same logical size.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            if (web_view_)
                web_view_->fit_to_parent();
            return 0;
        }
        case WM_MOVE:
        case WM_MOVING:
            if (web_view_)
                web_view_->parent_moved();
            break;
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE && web_view_) {
                web_view_->focus();
                // DefWindowProc would move the focus to the frame, and the
                // page would see a blur and a focus on every activation.
                return 0;
            }
            break;
        case WM_SETFOCUS:
            // The frame has nothing to type into: the focus goes on to the page.
            if (web_view_)
                web_view_->focus();
            return 0;
        case WM_SIZE:
            if (web_view_) {
                if (wparam == SIZE_MINIMIZED) {
                    web_view_->set_visible(false);
                } else {
                    web_view_->fit_to_parent();
                    if (IsWindowVisible(hwnd))
                        web_view_->set_visible(true);
                }
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

ShellResult<void> Win32MainWindow::create() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.hIcon = LoadIconW(module, MAKEINTRESOURCEW(APP_ICON_RESOURCE));
    wc.lpszClassName = MAIN_WINDOW_CLASS;
    RegisterClassExW(&wc);  // fails harmlessly when already registered

    // Created at the system's DPI, then sized again for the monitor it landed on.
    SIZE size =
        outer_size(build::MAIN_WINDOW_WIDTH, build::MAIN_WINDOW_HEIGHT, window_dpi(nullptr));
    std::wstring title = widen(build::PRODUCT_NAME);
    hwnd_ = CreateWindowExW(0, MAIN_WINDOW_CLASS, title.c_str(), MAIN_STYLE, CW_USEDEFAULT,
                            CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, module, this);
    if (!hwnd_)
        return make_err(
            ShellError{"cannot create the main window: " + win32_error_text(GetLastError())});
    SIZE fitted =
        outer_size(build::MAIN_WINDOW_WIDTH, build::MAIN_WINDOW_HEIGHT, window_dpi(hwnd_));
    if (fitted.cx != size.cx || fitted.cy != size.cy)
        SetWindowPos(hwnd_, nullptr, 0, 0, fitted.cx, fitted.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

void Win32MainWindow::destroy() {
    if (!hwnd_)
        return;
    recovery_.stop();
    release_timer_.reset();
    held_events_.flush();
    HWND window = hwnd_;
    web_view_.reset();
    hwnd_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

ShellResult<void> Win32MainWindow::create_again() {
    auto window = create();
    if (!window)
        return window;
    recovery_.released();
    recovery_.try_now();
    return {};
}

bool Win32MainWindow::hidden() const {
    return !hwnd_ || !IsWindowVisible(hwnd_);
}

void Win32MainWindow::show() {
    ShowWindow(hwnd_, SW_SHOW);
    release_timer_.reset();
    if (!web_view_)
        recovery_.try_now();  // at once: the user is looking
    if (web_view_) {
        web_view_->set_visible(true);
        held_events_.flush();
        web_view_->focus();
    }
}

void Win32MainWindow::hide() {
    ShowWindow(hwnd_, SW_HIDE);
    if (web_view_)
        web_view_->set_visible(false);
    release_later();
}

void Win32MainWindow::unminimize() {
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
}

ShellResult<void> Win32MainWindow::focus() {
    // Windows may refuse the foreground to a background process; the task
    // bar button then flashes instead, which is the system's rule.
    const bool foreground = SetForegroundWindow(hwnd_) != FALSE;
    if (foreground)
        SetFocus(hwnd_);
    // The keys go to the page, not to the frame around it.
    if (web_view_)
        web_view_->focus();
    if (!foreground)
        return make_err(ShellError{"the window could not take the focus"});
    return {};
}

}  // namespace bfp::shell
