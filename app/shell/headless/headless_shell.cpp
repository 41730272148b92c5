/*
 * A shell with no window system, for tests. It keeps a single "main" window state, the tray spec,
 * emitted events, opened URLs and an exit code, all under one mutex. Tests drive it with
 * request_close, second_launch, tray_icon, tray_menu and minimize, read it back with copying
 * getters, and can inject failures. run blocks until request_exit. wait_for_payload waits on the
 * condition variable that emit signals. Handlers are called outside the lock. HeadlessAutostart
 * keeps an enabled flag whose changes and queries can be made to fail.
 */
#include "shell/headless/headless_shell.h"

#include <future>

#include <nlohmann/json.hpp>

namespace bfp::shell {

namespace {
// The only window label any call accepts.
constexpr std::string_view MAIN_LABEL = "main";

ShellResult<void> no_window(std::string_view label) {
    return make_err(ShellError{"no window labelled " + std::string(label)});
}
}  // namespace

ShellResult<void> HeadlessAutostart::enable() {
    std::lock_guard lock(m_);
    // An injected failure is checked first and leaves the flag unchanged.
    if (change_error_)
        return make_err(ShellError{*change_error_});
    enabled_ = true;
    return {};
}

ShellResult<void> HeadlessAutostart::disable() {
    std::lock_guard lock(m_);
    if (change_error_)
        return make_err(ShellError{*change_error_});
    enabled_ = false;
    return {};
}

// Query failures are set apart from change failures, so each can fail on its own.
ShellResult<bool> HeadlessAutostart::is_enabled() {
    std::lock_guard lock(m_);
    if (query_error_)
        return make_err(ShellError{*query_error_});
    return enabled_;
}

// Passing nullopt clears the injected failure.
void HeadlessAutostart::fail_changes(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    change_error_ = std::move(message);
}

void HeadlessAutostart::fail_queries(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    query_error_ = std::move(message);
}

bool HeadlessAutostart::enabled() const {
    std::lock_guard lock(m_);
    return enabled_;
}

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(std::move(options)) {}

void HeadlessShell::set_command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
}
void HeadlessShell::set_setup_hook(SetupHook hook) {
    setup_hook_ = std::move(hook);
}
void HeadlessShell::set_window_event_handler(WindowEventHandler handler) {
    window_handler_ = std::move(handler);
}
void HeadlessShell::set_second_instance_handler(SecondInstanceHandler handler) {
    second_instance_handler_ = std::move(handler);
}

Result<void, std::string> HeadlessShell::start() {
    {
        std::lock_guard lock(m_);
        window_created_ = true;
        // Each start resets the window to a fresh default state.
        window_ = WindowState{};
    }
    if (!setup_hook_)
        return {};
    // Without a setup hook, start succeeds; otherwise the hook's result is returned.
    return setup_hook_();
}

int HeadlessShell::run() {
    auto started = start();
    // A failed setup returns 1 without waiting for an exit request.
    if (!started)
        return 1;
    std::unique_lock lock(m_);
    // The predicate also covers an exit requested before run began waiting.
    cv_.wait(lock, [&] { return exit_code_.has_value(); });
    return *exit_code_;
}

void HeadlessShell::request_exit(int code) {
    std::lock_guard lock(m_);
    // The first code wins; for example, request_exit(2) followed by request_exit(0) makes run
    // return 2.
    if (!exit_code_)
        exit_code_ = code;
    // The tray is dropped on every exit request.
    tray_.reset();
    cv_.notify_all();
}

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(m_);
    events_.push_back({std::string(event), std::move(payload_json)});
    // The notify wakes any wait_for_payload caller, so it can check the new event.
    cv_.notify_all();
}

bool HeadlessShell::has_window(std::string_view label) {
    std::lock_guard lock(m_);
    return window_created_ && label == MAIN_LABEL;
}

ShellResult<void> HeadlessShell::show_window(std::string_view label) {
    std::lock_guard lock(m_);
    if (!window_created_ || label != MAIN_LABEL)
        return no_window(label);
    window_.visible = true;
    // Every call is counted, even when the window is already visible.
    ++window_.show_calls;
    return {};
}

ShellResult<void> HeadlessShell::hide_window(std::string_view label) {
    std::lock_guard lock(m_);
    if (!window_created_ || label != MAIN_LABEL)
        return no_window(label);
    window_.visible = false;
    window_.focused = false;
    return {};
}

ShellResult<void> HeadlessShell::unminimize_window(std::string_view label) {
    std::lock_guard lock(m_);
    if (!window_created_ || label != MAIN_LABEL)
        return no_window(label);
    window_.minimized = false;
    return {};
}

ShellResult<void> HeadlessShell::focus_window(std::string_view label) {
    std::lock_guard lock(m_);
    if (!window_created_ || label != MAIN_LABEL)
        return no_window(label);
    // Focus takes hold only on a visible window; focusing a hidden one leaves it unfocused.
    window_.focused = window_.visible;
    return {};
}

ShellResult<void> HeadlessShell::create_tray(TraySpec spec) {
    std::lock_guard lock(m_);
    // With a configured tray error, nothing changes and the creation count stays the same.
    if (options_.tray_error)
        return make_err(ShellError{*options_.tray_error});
    tray_ = std::move(spec);
    // Every successful creation is counted, including one that replaces an existing tray.
    ++tray_creations_;
    return {};
}

ShellResult<std::filesystem::path> HeadlessShell::app_config_dir() {
    if (options_.config_dir_error)
        return make_err(ShellError{*options_.config_dir_error});
    return options_.config_dir;
}

ShellResult<std::filesystem::path> HeadlessShell::resource_dir() {
    if (!options_.resource_dir)
        return make_err(ShellError{"resource folder unknown"});
    return *options_.resource_dir;
}

std::vector<std::string> HeadlessShell::process_args() {
    return options_.args;
}

ShellResult<void> HeadlessShell::open_url(std::string_view url) {
    std::lock_guard lock(m_);
    if (open_error_)
        return make_err(ShellError{*open_error_});
    opened_.emplace_back(url);
    return {};
}

CommandReply HeadlessShell::invoke(std::string name, nlohmann::json args,
                                   std::chrono::milliseconds timeout) {
    // The promise is shared so that every copy of the Responder keeps it alive; the answer may
    // arrive later from another thread.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandRequest request{
        std::move(name), std::move(args),
        Responder([promise](CommandReply reply) { promise->set_value(std::move(reply)); })};
    // With no handler, or one that returns false, the request is rejected at once, so the future
    // is ready.
    bool handled = command_handler_ && command_handler_(request);
    if (!handled)
        request.responder.reject("unknown command " + request.name);
    // On timeout an error reply is returned; any later answer goes to a promise that nothing
    // reads.
    if (future.wait_for(timeout) != std::future_status::ready) {
        return CommandReply(make_err(std::string("headless shell: no answer in time")));
    }
    return future.get();
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
    std::lock_guard lock(m_);
    return events_;
}

std::vector<std::string> HeadlessShell::payloads(std::string_view event) const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
        if (e.name == event)
            out.push_back(e.payload);
    }
    return out;
}

std::optional<std::string> HeadlessShell::wait_for_payload(
    std::string_view event, const std::function<bool(const nlohmann::json&)>& pred,
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    // `seen` survives between predicate calls, so each wake checks only events added since the
    // last check.
    std::size_t seen = 0;
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
        for (; seen < events_.size(); ++seen) {
            const Event& e = events_[seen];
            if (e.name != event)
                continue;
            // Events whose payloads are not valid JSON are skipped instead of throwing.
            auto j = nlohmann::json::parse(e.payload, nullptr, false);
            if (!j.is_discarded() && pred(j)) {
                found = e.payload;
                return true;
            }
        }
        return false;
    });
    // Stays nullopt when no matching payload arrived before the timeout.
    return found;
}

void HeadlessShell::clear_events() {
    std::lock_guard lock(m_);
    events_.clear();
}

bool HeadlessShell::request_close(std::string label) {
    WindowEvent event{WindowEvent::Kind::CloseRequested, std::move(label), false};
    // The handler runs without the lock, so it can call show_window or other methods without
    // deadlock; it may set cancel_close to keep the window.
    if (window_handler_)
        window_handler_(event);
    if (event.cancel_close)
        return false;
    std::lock_guard lock(m_);
    // After a close, has_window returns false and every window call fails until start runs again.
    window_created_ = false;
    window_.exists = false;
    window_.visible = false;
    return true;
}

void HeadlessShell::second_launch(std::vector<std::string> args, std::string cwd) {
    if (second_instance_handler_)
        second_instance_handler_(std::move(args), std::move(cwd));
}

void HeadlessShell::tray_icon(const TrayIconEvent& event) {
    // The callback is copied under the lock and called outside it, so it can call back into the
    // shell freely.
    std::function<void(const TrayIconEvent&)> handler;
    {
        std::lock_guard lock(m_);
        if (tray_)
            handler = tray_->on_icon;
    }
    if (handler)
        handler(event);
}

void HeadlessShell::tray_menu(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_);
        if (tray_)
            handler = tray_->on_menu;
    }
    if (handler)
        handler(id);
}

void HeadlessShell::minimize(std::string_view label) {
    std::lock_guard lock(m_);
    // Other labels are silently ignored.
    if (label == MAIN_LABEL) {
        window_.minimized = true;
        window_.focused = false;
    }
}

std::optional<TraySpec> HeadlessShell::tray() const {
    std::lock_guard lock(m_);
    return tray_;
}

int HeadlessShell::tray_creations() const {
    std::lock_guard lock(m_);
    return tray_creations_;
}

HeadlessShell::WindowState HeadlessShell::window() const {
    std::lock_guard lock(m_);
    return window_;
}

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(m_);
    return exit_code_;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
    std::lock_guard lock(m_);
    return opened_;
}

// Passing nullopt makes open_url succeed again.
void HeadlessShell::fail_opening(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    open_error_ = std::move(message);
}

}  // namespace bfp::shell
