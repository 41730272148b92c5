#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/native_library.h"
#include "shell/desktop_shell.h"
#include "webview2/webview2.h"

// WebView2Loader.dll, loaded at run time from the program's folder, and the
// three exports the host calls.
namespace bfp::shell {

inline constexpr const wchar_t* WEBVIEW2_LOADER_FILE = L"WebView2Loader.dll";

class WebView2Loader {
  public:
    // Loads the loader by its full path in `folder` (never the working folder
    // or PATH) and binds its exports.
    static ShellResult<std::shared_ptr<const WebView2Loader>> load(
        const std::filesystem::path& folder);

    webview2::CreateCoreWebView2EnvironmentWithOptions_fn create_environment = nullptr;
    webview2::GetAvailableCoreWebView2BrowserVersionString_fn available_version = nullptr;
    webview2::CompareBrowserVersions_fn compare_versions = nullptr;

  private:
    std::unique_ptr<NativeLibrary> library_;
};

// The system's text for a failed HRESULT, with the code: "… (0x80070002)".
std::string hresult_text(HRESULT hr);

}  // namespace bfp::shell
