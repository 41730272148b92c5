#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/desktop_shell.h"
#include "shell/win32/ui_clock.h"

namespace bfp::shell {

// A window hidden this long lets its web view go (and with it the browser's
// processes); showing it makes a new one.
inline constexpr std::chrono::milliseconds RELEASE_HIDDEN_WEB_VIEW_AFTER =
    std::chrono::seconds(60);

// The wait before the next try to make the main window's web view again,
// after `failed_attempts` tries failed in a row: 1, 2, 4 … up to 60 s.
std::chrono::seconds web_view_backoff(int failed_attempts);

// When the main window's web view is made again. The window outlives its web
// view: a view that could not be made, or whose browser process ended, is
// made again for as long as the program runs, while the job worker, the
// update loop, pairing and the tray go on without it. A view that dies soon
// after it was made counts as a failed creation, so a browser that dies on
// every start is not started again and again at once.
class WebViewRecovery {
  public:
    // A view that lives shorter than this did not come back.
    static constexpr std::chrono::seconds MUST_LIVE{60};
    // Makes a new host and starts it; an error when it cannot even be started.
    using Make = std::function<ShellResult<void>()>;

    WebViewRecovery(UiClock clock, Make make) : clock_(std::move(clock)), make_(std::move(make)) {}
    WebViewRecovery(const WebViewRecovery&) = delete;
    WebViewRecovery& operator=(const WebViewRecovery&) = delete;

    // The owner dropped the view before each of these, and makes none itself.
    // A creation failed, for a reason worth another try.
    void failed(const std::string& error);
    // A creation failed for good: no try until try_now().
    void failed_for_good(const std::string& error);
    // The browser process of a view that was made ended.
    void lost(const std::string& error);
    // The owner let the view go on purpose; the next one is made by try_now().
    void released();

    // The view is there.
    void created();
    // A view is owed: made at once (the user is looking) instead of after the wait.
    void try_now();
    // Nothing more is made (the window is going).
    void stop();

    // A view is owed and not yet made.
    bool owed() const { return owed_; }
    // Creation failures in a row; the wait before the next try grows with them.
    int failures() const { return failures_; }
    bool ever_created() const { return ever_created_; }

  private:
    void attempt();
    void wait_and_retry(const std::string& error);

    UiClock clock_;
    Make make_;
    bool owed_ = false;
    bool ever_created_ = false;
    // Tries since the view was last there, for the log.
    int attempts_ = 0;
    int failures_ = 0;
    std::optional<std::chrono::steady_clock::time_point> created_at_;
    UiTimer timer_;
};

}  // namespace bfp::shell
