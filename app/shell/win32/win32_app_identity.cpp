/*
 * Widens the build's application identifier and sets it as the current process's explicit
 * AppUserModelID, turning a failing HRESULT into a ShellError with the system's text.
 */
#include "shell/win32/win32_app_identity.h"

#include <windows.h>

#include <shobjidl.h>

#include "build_settings.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

std::wstring app_user_model_id() {
    return widen(build::APP_USER_MODEL_ID);
}

ShellResult<void> set_process_app_user_model_id() {
    const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(app_user_model_id().c_str());
    if (FAILED(hr))
        return make_err(ShellError{"cannot set the application identifier: " +
                                   win32_error_text(static_cast<DWORD>(hr))});
    return {};
}

}  // namespace bfp::shell
