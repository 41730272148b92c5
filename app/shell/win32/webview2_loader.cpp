/*
 * Loads WebView2Loader.dll from a folder, binds its three exports into a shared, read-only
 * WebView2Loader and keeps each successful load in a process-wide map keyed by full path, so later
 * calls for the same path return the same object. The map and its mutex are leaked on purpose so
 * that nothing tears them down at exit. It also formats an HRESULT as the system's message text
 * with its hex code.
 */
#include "shell/win32/webview2_loader.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/windows/native_library_win.h"
#include "platform/windows/system_message.h"

namespace bfp::shell {

namespace {

// Looks the export up by name and casts it to the function-pointer type of `out`; returns false
// for a missing export, so `load` can chain the three binds with ||.
template <class Fn>
bool bind(const NativeLibrary& library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(library.symbol(name));
    return out != nullptr;
}

// Loaders already loaded, by path. Never destroyed: the runtime may call back
// into the loader's code until the process ends, so it is never freed.
std::map<std::wstring, std::shared_ptr<const WebView2Loader>>& kept_loaders() {
    static auto* kept = new std::map<std::wstring, std::shared_ptr<const WebView2Loader>>();
    return *kept;
}
std::mutex& kept_loaders_lock() {
    static auto* lock = new std::mutex();
    return *lock;
}

}  // namespace

ShellResult<std::shared_ptr<const WebView2Loader>> WebView2Loader::load(
    const std::filesystem::path& folder) {
    const std::wstring path = (folder / WEBVIEW2_LOADER_FILE).wstring();
    // The lock covers the lookup, the load and the insert together, so two threads asking for the
    // same path cannot both load the library.
    std::lock_guard lock(kept_loaders_lock());
    if (auto kept = kept_loaders().find(path); kept != kept_loaders().end())
        return kept->second;
    // Its own dependencies come from its folder and the system's.
    auto library = WinNativeLibrary::load(
        path, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library)
        return make_err(ShellError{library.error()});
    auto loader = std::make_shared<WebView2Loader>();
    loader->library_ = std::move(library).value();
    const auto& lib = *loader->library_;
    if (!bind(lib, "CreateCoreWebView2EnvironmentWithOptions", loader->create_environment) ||
        !bind(lib, "GetAvailableCoreWebView2BrowserVersionString", loader->available_version) ||
        !bind(lib, "CompareBrowserVersions", loader->compare_versions)) {
        // A loader missing any export is dropped and never stored, so a later call with the same
        // path tries the load again.
        return make_err(ShellError{lib.describe() + " lacks the WebView2 loader's functions"});
    }
    std::shared_ptr<const WebView2Loader> loaded = std::move(loader);
    kept_loaders().emplace(path, loaded);
    return loaded;
}

std::string hresult_text(HRESULT hr) {
    char code[16];
    // Eight upper-case hex digits after "0x" (10 characters plus the terminator, within 16), e.g.
    // 0x80070002. With no system message the result is "error 0x80070002".
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string message = win::system_message(static_cast<unsigned long>(hr));
    return message.empty() ? std::string("error ") + code : message + " (" + code + ")";
}

}  // namespace bfp::shell
