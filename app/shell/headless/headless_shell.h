#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/desktop_shell.h"

// A desktop shell without a screen, for tests: the calling thread plays the
// event loop; emitted events, window calls, the tray and opened addresses
// are recorded; start at log-on and the opener are fakes that can be told
// to fail.
namespace bfp::shell {

class HeadlessAutostart final : public Autostart {
  public:
    ShellResult<void> enable() override;
    ShellResult<void> disable() override;
    ShellResult<bool> is_enabled() override;

    void fail_changes(std::optional<std::string> message);
    void fail_queries(std::optional<std::string> message);
    bool enabled() const;

  private:
    mutable std::mutex m_;
    bool enabled_ = false;
    std::optional<std::string> change_error_;
    std::optional<std::string> query_error_;
};

struct HeadlessOptions {
    std::vector<std::string> args = {"bramblefield-print"};
    std::filesystem::path config_dir;
    // None: the resource folder cannot be resolved.
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::string> config_dir_error;
    std::optional<std::string> tray_error;
};

class HeadlessShell final : public DesktopShell {
  public:
    struct Event {
        std::string name;
        std::string payload;
    };
    struct WindowState {
        bool exists = true;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        int show_calls = 0;
    };

    explicit HeadlessShell(HeadlessOptions options);

    void set_command_handler(CommandHandler handler) override;
    void set_setup_hook(SetupHook hook) override;
    void set_window_event_handler(WindowEventHandler handler) override;
    void set_second_instance_handler(SecondInstanceHandler handler) override;
    int run() override;
    void request_exit(int code) override;
    void emit(std::string_view event, std::string payload_json) override;
    bool has_window(std::string_view label) override;
    ShellResult<void> show_window(std::string_view label) override;
    ShellResult<void> hide_window(std::string_view label) override;
    ShellResult<void> unminimize_window(std::string_view label) override;
    ShellResult<void> focus_window(std::string_view label) override;
    ShellResult<void> create_tray(TraySpec spec) override;
    ShellResult<std::filesystem::path> app_config_dir() override;
    ShellResult<std::filesystem::path> resource_dir() override;
    std::vector<std::string> process_args() override;
    Autostart& autostart() override { return autostart_; }
    ShellResult<void> open_url(std::string_view url) override;

    // --- for tests ---

    // Creates the main window hidden and calls the setup hook, as run() does
    // before its loop; the test thread then acts as the event loop.
    Result<void, std::string> start();

    // Sends a page command and waits for its answer (an unknown name gives
    // the shell's own rejection).
    CommandReply invoke(std::string name, nlohmann::json args = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::vector<Event> events() const;
    std::vector<std::string> payloads(std::string_view event) const;
    // Waits until a payload of the event satisfies pred; returns it.
    std::optional<std::string> wait_for_payload(
        std::string_view event, const std::function<bool(const nlohmann::json&)>& pred,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void clear_events();

    // Delivers a window event as the window system would; returns whether
    // the close went ahead.
    bool request_close(std::string label = "main");
    void second_launch(std::vector<std::string> args, std::string cwd);
    void tray_icon(const TrayIconEvent& event);
    void tray_menu(const std::string& id);
    void minimize(std::string_view label = "main");

    std::optional<TraySpec> tray() const;
    int tray_creations() const;
    WindowState window() const;
    std::optional<int> exit_code() const;
    std::vector<std::string> opened_urls() const;
    void fail_opening(std::optional<std::string> message);
    HeadlessAutostart& fake_autostart() { return autostart_; }

  private:
    HeadlessOptions options_;
    HeadlessAutostart autostart_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;
    WindowEventHandler window_handler_;
    SecondInstanceHandler second_instance_handler_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    WindowState window_;
    bool window_created_ = false;
    std::optional<TraySpec> tray_;
    int tray_creations_ = 0;
    std::optional<int> exit_code_;
    std::vector<std::string> opened_;
    std::optional<std::string> open_error_;
};

}  // namespace bfp::shell
