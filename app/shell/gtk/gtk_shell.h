#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/desktop_shell.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/xdg_autostart.h"

// The desktop shell on Linux: GTK 3 main loop and window, the page in a
// WebKitGTK 4.1 view served from the "bfp" scheme, a GtkStatusIcon tray, the
// single-instance socket, an XDG autostart entry and the GIO opener.
namespace bfp::shell {

struct GtkShellOptions {
    std::vector<std::string> args;
    std::filesystem::path executable;
    std::filesystem::path config_dir;
    std::filesystem::path autostart_entry;
    // When set, the test hooks of gtk_test_hooks.cpp are on (see there).
    std::optional<std::filesystem::path> test_hooks_dir;
};

class GtkTray;
class GtkTestHooks;

class GtkShell final : public DesktopShell, public std::enable_shared_from_this<GtkShell> {
  public:
    // A launch that another running instance took over.
    struct HandedOver {};

    // Builds the shell and its facilities in their order: single instance
    // (a second launch hands over here, before anything else is created),
    // the display, start at log-on, the opener.
    static ShellResult<std::variant<std::shared_ptr<GtkShell>, HandedOver>> create(int argc,
                                                                                   char** argv);

    GtkShell(GtkShellOptions options, std::unique_ptr<SingleInstance> instance);
    ~GtkShell() override;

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

    // --- for the web view and the test hooks (event-loop thread) ---
    GtkWidget* window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }
    GtkTray* tray() const { return tray_.get(); }
    // Runs fn on the event-loop thread, in the order of posting; dropped
    // when the shell is gone.
    void post(std::function<void(GtkShell&)> fn);
    // The same, after ms milliseconds.
    void post_after(guint ms, std::function<void(GtkShell&)> fn);

    // Events reach the page at most this often; see emit().
    static constexpr guint EMIT_PACE_MS = 50;

  private:
    void create_main_window();
    // The page lives only while the window is shown: a hidden window holds
    // no web view and no WebKit process, and showing it loads the page
    // again, which reads the whole state with get_state.
    void attach_web_view();
    void release_web_view();
    // Asks the page what its view shows beyond the record (window.__bfp.keep)
    // for the next page, then releases the view.
    void keep_and_release_web_view();
    void on_page_message(const std::string& text);
    void run_page_script(const std::string& script, std::uint64_t page_generation);
    void on_handover(Handover handover);
    // A step the test hooks log with its time, when they are on.
    void mark(std::string_view what);
    void close_down();

    static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    GtkShellOptions options_;
    std::optional<ShellError> config_error_;
    std::unique_ptr<SingleInstance> instance_;
    XdgAutostart autostart_;

    CommandHandler command_handler_;
    SetupHook setup_hook_;
    WindowEventHandler window_handler_;
    SecondInstanceHandler second_instance_handler_;

    GMainLoop* loop_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::unique_ptr<GtkTray> tray_;
    std::unique_ptr<GtkTestHooks> test_hooks_;
    // Counts committed page loads, so an answer meant for a page that has
    // since been reloaded is not delivered to the new one.
    std::uint64_t page_generation_ = 0;
    // What the released page's view showed beyond the record, as JSON text.
    std::string kept_view_;
    // The newest undelivered script of each event, by event name.
    std::mutex emit_mutex_;
    std::map<std::string, std::string> pending_emits_;
    bool emit_scheduled_ = false;
    std::atomic<int> exit_code_{0};
};

}  // namespace bfp::shell
