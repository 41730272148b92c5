#include "shell/win32/win32_web_view_recovery.h"

#include "log/logging.h"
#include "shell/win32/win32_shell.h"

// The main window outlives its web view: a lost web view (its browser process
// crashed, was ended, or the runtime was updated) is made again for the same
// window, for as long as the program runs. Nothing but the page depends on
// it: the job worker, the update loop, pairing and the tray go on.
namespace bfp::shell {

namespace {

constexpr int MAX_BACKOFF_S = 60;

}  // namespace

std::chrono::seconds web_view_backoff(int failed_attempts) {
    int seconds = 1;
    for (int i = 1; i < failed_attempts && seconds < MAX_BACKOFF_S; ++i)
        seconds *= 2;
    return std::chrono::seconds(seconds < MAX_BACKOFF_S ? seconds : MAX_BACKOFF_S);
}

void Win32Shell::on_web_view_created() {
    if (recovering_)
        log::get(log::APP)->info("the web view is back after {} attempt(s)", recreate_attempts_);
    view_ever_created_ = true;
    recovering_ = false;
    recreate_attempts_ = 0;
    recreate_failures_ = 0;
    recreate_timer_.reset();
}

void Win32Shell::on_web_view_lost(const std::string& error) {
    log::get(log::APP)->error("the web view was lost: {}; making it again", error);
    view_ever_created_ = true;
    // Closes what is left of the old controller.
    web_view_.reset();
    held_events_.clear();
    recovering_ = true;
    recreate_attempts_ = 0;
    recreate_failures_ = 0;
    recreate_web_view();
}

void Win32Shell::on_web_view_failed(const std::string& error) {
    if (!view_ever_created_) {
        // No window without its page at start: the program cannot go on.
        fail("the web view failed: " + error);
        PostQuitMessage(0);
        return;
    }
    web_view_.reset();
    recovering_ = true;
    recreation_failed(error);
}

void Win32Shell::recreate_web_view() {
    recreate_timer_.reset();
    if (web_view_ || !window_ || !make_web_view_ || !recovering_)
        return;
    ++recreate_attempts_;
    log::get(log::APP)->info("making the web view again (attempt {})", recreate_attempts_);
    auto host = make_web_view_(web_view_options_);
    if (!host) {
        recreation_failed(host.error().message);
        return;
    }
    web_view_ = std::move(host).value();
    auto started = start_web_view();
    if (!started) {
        web_view_.reset();
        recreation_failed(started.error().message);
    }
}

void Win32Shell::recreation_failed(const std::string& error) {
    const auto wait = web_view_backoff(++recreate_failures_);
    log::get(log::APP)->warn("could not make the web view again (attempt {}): {}; next try in {}s",
                             recreate_attempts_, error, wait.count());
    if (!clock_.after)
        return;
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    recreate_timer_ = clock_.after(wait, [weak] {
        if (auto s = weak.lock())
            s->recreate_web_view();
    });
}

void Win32Shell::stop_recovery() {
    recreate_timer_.reset();
    recovering_ = false;
}

}  // namespace bfp::shell
