#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/desktop_shell.h"
#include "shell/win32/ui_clock.h"

// The main window's web content as the Win32 shell sees it. The product uses
// the WebView2 host; the end-to-end tests put a test host behind the same
// interface, so everything around the web view runs exactly as shipped.
namespace bfp::shell {

// The embedded page's own origin: every host serves ui_files() under it, and
// the shell takes page commands only from documents of it. ".invalid" can
// never resolve to a real server.
inline constexpr std::string_view WIN32_UI_ORIGIN = "https://app.bramblefield.invalid";

// What the web content reports to the shell; always called on the UI thread.
struct WebViewEvents {
    // A message the page posted, with the address of the document that posted
    // it: the shell takes commands only from the embedded origin.
    std::function<void(std::string source_url, std::string message)> on_message;
    // A navigation or new window aimed outside the embedded origin, already
    // refused; the shell hands http/https addresses to the opener.
    std::function<void(std::string url)> on_external_link;
    // A new document of the embedded origin started loading (before its
    // scripts run; WebView2: ContentLoading); answers meant for an earlier
    // document are then dropped.
    std::function<void()> on_page_loaded;
    // The web content is there (WebView2: the controller is set up and the
    // page is loading).
    std::function<void()> on_created;
    // The web content could not be created; the host gave up on it. The
    // shell tries again with a new host unless fatal (WebView2: no runtime,
    // or another program's WebView2 on our user data folder).
    std::function<void(ShellError error, bool fatal)> on_failed;
    // The web content is gone for good (WebView2: the browser process ended);
    // only a new host brings it back.
    std::function<void(ShellError error)> on_lost;
};

class WebViewHost {
  public:
    virtual ~WebViewHost() = default;
    // Starts creating the web content as a child of the (hidden) main window
    // and loading the embedded page; creation may complete later on the UI
    // thread (on_created or on_failed). Called once.
    virtual ShellResult<void> create(HWND parent, WebViewEvents events) = 0;
    // Fits the web content to the parent's client area (after WM_SIZE and
    // WM_DPICHANGED).
    virtual void fit_to_parent() = 0;
    // Runs a script of the page bridge in the current document; dropped while
    // the content is not ready.
    virtual void run_script(const std::string& script) = 0;
    // The main window was shown or hidden: a hidden web view may give memory back.
    virtual void set_visible(bool visible) = 0;
    // Puts the keyboard focus into the page (the window was shown or activated).
    virtual void focus() = 0;
    // The main window moved on the screen (WM_MOVE, WM_MOVING).
    virtual void parent_moved() = 0;
};

struct WebViewHostOptions {
    // Per-user folder for the web view's own data (under the per-user
    // application folder).
    std::filesystem::path user_data_folder;
    // The program's folder, where WebView2Loader.dll is looked for.
    std::filesystem::path program_folder;
    // Time and timers of the UI thread, for retries and for how long a page
    // has not answered.
    UiClock clock;
};

// Checks that a web view can be made on this computer (for WebView2: the
// loader and an installed runtime) and returns the host; an error here means
// the shell cannot be built.
using WebViewHostFactory =
    std::function<ShellResult<std::unique_ptr<WebViewHost>>(const WebViewHostOptions&)>;

}  // namespace bfp::shell
