#include "build_settings.h"
#include "log/logging.h"
#include "shell/win32/win32_shell.h"
#include "shell/win32/win32_text.h"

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

// The main window's message handling; a friend of the shell.
struct Win32MainWindow {
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!shell)
            return DefWindowProcW(hwnd, message, wparam, lparam);
        try {
            return handle(*shell, hwnd, message, wparam, lparam);
        } catch (...) {
            log::get(log::APP)->error("the main window's handler failed");
            return 0;
        }
    }

    static LRESULT handle(Win32Shell& shell, HWND hwnd, UINT message, WPARAM wparam,
                          LPARAM lparam) {
        switch (message) {
            case WM_CLOSE: {
                WindowEvent event{WindowEvent::Kind::CloseRequested,
                                  std::string(build::MAIN_WINDOW_LABEL), false};
                if (shell.window_handler_)
                    shell.window_handler_(event);
                if (event.cancel_close)
                    return 0;
                break;
            }
            case WM_ENDSESSION:
                // Also here: the session may end before the tray exists.
                if (wparam)
                    shell.end_session();
                return 0;
            case WM_DESTROY:
                if (shell.window_ == hwnd) {
                    shell.web_view_.reset();
                    shell.window_ = nullptr;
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
                if (shell.web_view_)
                    shell.web_view_->fit_to_parent();
                return 0;
            }
            case WM_MOVE:
            case WM_MOVING:
                if (shell.web_view_)
                    shell.web_view_->parent_moved();
                break;
            case WM_ACTIVATE:
                if (LOWORD(wparam) != WA_INACTIVE && shell.web_view_) {
                    shell.web_view_->focus();
                    // DefWindowProc would move the focus to the frame, and the
                    // page would see a blur and a focus on every activation.
                    return 0;
                }
                break;
            case WM_SETFOCUS:
                // The frame has nothing to type into: the focus goes on to the page.
                if (shell.web_view_)
                    shell.web_view_->focus();
                return 0;
            case WM_SIZE:
                if (shell.web_view_) {
                    if (wparam == SIZE_MINIMIZED) {
                        shell.web_view_->set_visible(false);
                    } else {
                        shell.web_view_->fit_to_parent();
                        if (IsWindowVisible(hwnd))
                            shell.web_view_->set_visible(true);
                    }
                }
                return 0;
            default:
                break;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
};

ShellResult<void> Win32Shell::create_main_window() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Win32MainWindow::proc;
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
    window_ = CreateWindowExW(0, MAIN_WINDOW_CLASS, title.c_str(), MAIN_STYLE, CW_USEDEFAULT,
                              CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, module, this);
    if (!window_)
        return make_err(
            ShellError{"cannot create the main window: " + win32_error_text(GetLastError())});
    SIZE fitted =
        outer_size(build::MAIN_WINDOW_WIDTH, build::MAIN_WINDOW_HEIGHT, window_dpi(window_));
    if (fitted.cx != size.cx || fitted.cy != size.cy)
        SetWindowPos(window_, nullptr, 0, 0, fitted.cx, fitted.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

ShellResult<void> Win32Shell::start_web_view() {
    if (!web_view_)
        return make_err(ShellError{"the main window has no web view"});
    held_events_.clear();
    const std::uint64_t generation = ++view_generation_;
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    // The host calls these on this thread; the shell may be gone by then, or
    // the host replaced.
    auto current = [weak, generation]() -> std::shared_ptr<Win32Shell> {
        auto s = weak.lock();
        return s && s->view_generation_ == generation ? s : nullptr;
    };
    WebViewEvents events;
    events.on_message = [current](std::string source_url, std::string message) {
        if (auto s = current())
            s->on_page_message(source_url, message);
    };
    events.on_external_link = [current](std::string url) {
        if (auto s = current())
            s->on_external_link(url);
    };
    events.on_page_loaded = [current] {
        if (auto s = current())
            ++s->page_generation_;
    };
    events.on_created = [current] {
        if (auto s = current())
            s->on_web_view_created();
    };
    // Both end the host, which must not be destroyed inside its own callback.
    events.on_failed = [current, generation](ShellError error, bool fatal) {
        if (auto s = current()) {
            s->post([generation, fatal, message = error.message](Win32Shell& shell) {
                if (shell.view_generation_ == generation)
                    shell.on_web_view_failed(message, fatal);
            });
        }
    };
    events.on_lost = [current, generation](ShellError error) {
        if (auto s = current()) {
            s->post([generation, message = error.message](Win32Shell& shell) {
                if (shell.view_generation_ == generation)
                    shell.on_web_view_lost(message);
            });
        }
    };
    auto created = web_view_->create(window_, std::move(events));
    if (!created)
        return created;
    web_view_->set_visible(!window_hidden());
    return {};
}

void Win32Shell::destroy_main_window() {
    if (!window_)
        return;
    HWND window = window_;
    recovery_.stop();
    release_timer_.reset();
    // The page is given what it was owed (an update's "installing", say)
    // before it goes; the web view goes before its parent window.
    held_events_.flush();
    web_view_.reset();
    window_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

}  // namespace bfp::shell
