#pragma once

#include <windows.h>

namespace bfp::shell {

// The object a window was created for (CreateWindowExW's last argument),
// kept in the window's user data from WM_NCCREATE on. Null for the few
// messages that come before it, which go to DefWindowProcW.
template <class Owner>
Owner* window_owner(HWND hwnd, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<Owner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace bfp::shell
