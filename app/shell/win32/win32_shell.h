#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/desktop_shell.h"
#include "shell/win32/web_view_host.h"
#include "shell/win32/win32_autostart.h"
#include "shell/win32/win32_handovers.h"
#include "shell/win32/win32_main_window.h"
#include "shell/win32/win32_message_loop.h"
#include "shell/win32/win32_single_instance.h"
#include "shell/win32/win32_tray.h"
#include "shell/win32/win32_web_view_recovery.h"
#include "updater/portable/system_updater_platform.h"

// The desktop shell on Windows: a Win32 message loop on the main thread, the
// main window hosting the page through a WebViewHost, the notification-area
// icon, the single-instance pipe, the Run-key entry and the shell opener.
namespace bfp::shell {

struct Win32ShellOptions {
    std::vector<std::string> args;
    std::filesystem::path executable;
    std::filesystem::path config_dir;
    std::optional<ShellError> config_error;
    std::chrono::milliseconds release_hidden_after = RELEASE_HIDDEN_WEB_VIEW_AFTER;
};

class Win32Shell final : public DesktopShell, public std::enable_shared_from_this<Win32Shell> {
  public:
    // A launch that another running instance took over.
    struct HandedOver {};

    // Builds the shell and its facilities in their order: single instance
    // (a second launch hands over here, before anything else is created),
    // start at log-on, the opener, then the web view through make_web_view.
    // after_instance runs once this process is the running instance (the
    // log file is opened there, so a second launch never writes it).
    static ShellResult<std::variant<std::shared_ptr<Win32Shell>, HandedOver>> create(
        int argc, char** argv, const WebViewHostFactory& make_web_view,
        const std::function<void(const Win32ShellOptions&)>& after_instance,
        std::chrono::milliseconds release_hidden_after = RELEASE_HIDDEN_WEB_VIEW_AFTER);

    Win32Shell(Win32ShellOptions options, std::unique_ptr<Win32SingleInstance> instance);
    ~Win32Shell() override;
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

    void set_command_handler(CommandHandler handler) override {
        command_handler_ = std::move(handler);
    }
    void set_setup_hook(SetupHook hook) override { setup_hook_ = std::move(hook); }
    void set_window_event_handler(WindowEventHandler handler) override {
        window_handler_ = std::move(handler);
    }
    void set_second_instance_handler(SecondInstanceHandler handler) override {
        second_instance_handler_ = std::move(handler);
    }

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
    ShellResult<std::filesystem::path> resource_dir() override {
        return options_.executable.parent_path();
    }
    std::vector<std::string> process_args() override { return options_.args; }
    Autostart& autostart() override { return autostart_; }
    ShellResult<void> open_url(std::string_view url) override;

    // What the updater's install needs from the shell, callable from any
    // thread: the exit clean-up (tray icon removed, window and web view
    // released, single instance let go), its undoing, and the restart.
    updater::ShellHooks updater_hooks();

    // Runs fn on the event-loop thread, in the order of posting. Callable
    // from any thread; false when the loop cannot be reached.
    bool post(std::function<void(Win32Shell&)> fn);

  private:
    // Does act to the window the label names (only the main window exists).
    ShellResult<void> on_window(std::string_view label, void (Win32MainWindow::*act)());
    void on_page_message(const std::string& source_url, const std::string& text);
    void on_external_link(const std::string& url);
    void on_handover(Handover handover);
    void listen_for_handovers();
    void fail(const std::string& error);
    // Log-off, shut-down, Restart Manager: the clean-up of "Quit", then the
    // process ends with code 0 before the window handler returns.
    [[noreturn]] void end_session();
    Win32TrayEnding tray_ending();
    Win32MainWindow::Events main_window_events();
    // Quit's clean-up, the updater's too: the tray icon goes, the window and
    // its web view, then the single-instance lock.
    void close_down();
    void undo_exit_cleanup_here();
    // Runs fn on the event-loop thread and waits for it (at once when called there).
    void run_on_loop(const std::function<void(Win32Shell&)>& fn);
    void restart_process();

    Win32ShellOptions options_;
    Win32Handovers handovers_;
    Win32Autostart autostart_;

    CommandHandler command_handler_;
    SetupHook setup_hook_;
    WindowEventHandler window_handler_;
    SecondInstanceHandler second_instance_handler_;

    // Receives posted work; created with the shell, on its thread.
    Win32MessageLoop loop_;
    Win32MainWindow main_window_;
    std::unique_ptr<Win32Tray> tray_;
    // The spec of the tray, kept so an undone exit clean-up can build it again.
    std::optional<TraySpec> tray_spec_;
    std::atomic<int> exit_code_{0};
};

}  // namespace bfp::shell
