// The main window's web view after start: what its host reports, its
// recovery, its release while the window is hidden, and the page's events.
#include "shell/win32/win32_main_window.h"

#include "log/logging.h"

namespace bfp::shell {

void Win32MainWindow::set_web_view(WebViewHostFactory factory, WebViewHostOptions options,
                                   std::unique_ptr<WebViewHost> web_view) {
    make_web_view_ = std::move(factory);
    web_view_options_ = std::move(options);
    web_view_ = std::move(web_view);
}

ShellResult<void> Win32MainWindow::start_web_view() {
    if (!web_view_)
        return make_err(ShellError{"the main window has no web view"});
    held_events_.clear();
    auto created = web_view_->create(hwnd_, web_view_events());
    if (!created)
        return created;
    web_view_->set_visible(!hidden());
    return {};
}

WebViewEvents Win32MainWindow::web_view_events() {
    const std::uint64_t generation = ++view_generation_;
    std::weak_ptr<Win32MainWindow*> weak = self_;
    // The host calls these on this thread; the window may be gone by then,
    // or the host replaced.
    auto current = [weak, generation]() -> Win32MainWindow* {
        auto self = weak.lock();
        return self && (*self)->view_generation_ == generation ? *self : nullptr;
    };
    WebViewEvents events;
    events.on_message = [current](std::string source_url, std::string message) {
        if (auto* w = current(); w && w->events_.page_message)
            w->events_.page_message(source_url, message);
    };
    events.on_external_link = [current](std::string url) {
        if (auto* w = current(); w && w->events_.external_link)
            w->events_.external_link(url);
    };
    events.on_page_loaded = [current] {
        if (auto* w = current())
            ++w->page_generation_;
    };
    events.on_created = [current] {
        if (auto* w = current())
            w->on_web_view_created();
    };
    // Both end the host, which must not be destroyed inside its own callback.
    events.on_failed = [current](ShellError error, bool fatal) {
        if (auto* w = current(); w && w->events_.post) {
            w->events_.post([current, fatal, message = error.message] {
                if (auto* now = current())
                    now->on_web_view_failed(message, fatal);
            });
        }
    };
    events.on_lost = [current](ShellError error) {
        if (auto* w = current(); w && w->events_.post) {
            w->events_.post([current, message = error.message] {
                if (auto* now = current())
                    now->on_web_view_lost(message);
            });
        }
    };
    return events;
}

void Win32MainWindow::deliver_event(const std::string& event, std::string script) {
    if (!web_view_)
        return;  // a new page asks get_state
    if (hidden()) {
        held_events_.hold(event, std::move(script));
        return;
    }
    held_events_.flush();
    web_view_->run_script(script);
}

void Win32MainWindow::answer(const std::string& script, std::uint64_t page_generation) {
    if (!web_view_ || page_generation != page_generation_)
        return;
    // Held events came before this answer; they keep their order.
    held_events_.flush();
    web_view_->run_script(script);
}

void Win32MainWindow::on_web_view_created() {
    recovery_.created();
    // Made while hidden (at start with "--hidden", or after a loss).
    if (hidden())
        release_later();
}

void Win32MainWindow::release_later() {
    if (!web_view_ || release_timer_.armed() || !clock_.after)
        return;
    release_timer_ = clock_.after(release_hidden_after_, [this] { release_hidden_web_view(); });
}

// Hidden, the agent needs no browser: its processes take far more memory than
// the agent itself. The next page reads the whole state through get_state,
// so nothing is held for it meanwhile.
void Win32MainWindow::release_hidden_web_view() {
    if (!web_view_ || !hidden())
        return;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(release_hidden_after_).count();
    log::get(log::APP)->info("the window was hidden for {}s: releasing its web view", seconds);
    held_events_.clear();
    web_view_.reset();
    recovery_.released();
}

void Win32MainWindow::on_web_view_lost(const std::string& error) {
    release_timer_.reset();
    // Closes what is left of the old controller.
    web_view_.reset();
    held_events_.clear();
    recovery_.lost(error);
}

void Win32MainWindow::on_web_view_failed(const std::string& error, bool fatal) {
    release_timer_.reset();
    web_view_.reset();
    held_events_.clear();
    if (fatal && !recovery_.ever_created()) {
        // The shell ends the program, and this window with it.
        if (events_.cannot_show)
            events_.cannot_show("the web view failed: " + error);
        return;
    }
    if (fatal)
        recovery_.failed_for_good(error);
    else
        recovery_.failed(error);
}

ShellResult<void> Win32MainWindow::make_web_view_again() {
    if (web_view_ || !hwnd_ || !make_web_view_)
        return {};
    auto host = make_web_view_(web_view_options_);
    if (!host)
        return make_err(host.error());
    web_view_ = std::move(host).value();
    auto started = start_web_view();
    if (!started)
        web_view_.reset();
    return started;
}

}  // namespace bfp::shell
