#include "shell/gtk/gtk_shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "api/address_rules.h"
#include "build_settings.h"
#include "log/logging.h"
#include "shell/embedded_ui.h"
#include "shell/gtk/gtk_test_hooks.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_web_view.h"
#include "shell/linux/app_config_dir.h"
#include "shell/page_bridge.h"

namespace bfp::shell {

namespace {

// Names the variable that turns the test hooks on; see gtk_test_hooks.h.
constexpr const char* TEST_HOOKS_VARIABLE = "BFP_SHELL_TEST_HOOKS";

const char* get_env(const char* name) {
    return std::getenv(name);
}

std::filesystem::path own_executable(const char* argv0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return exe;
    return std::filesystem::absolute(argv0 ? argv0 : "bramblefield-print", ec);
}

std::string working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

bool is_main(std::string_view label) {
    return label == build::MAIN_WINDOW_LABEL;
}

ShellError no_window(std::string_view label) {
    return ShellError{"there is no window labelled \"" + std::string(label) + "\""};
}

}  // namespace

ShellResult<std::variant<std::shared_ptr<GtkShell>, GtkShell::HandedOver>> GtkShell::create(
    int argc, char** argv) {
    GtkShellOptions options;
    for (int i = 0; i < argc; ++i)
        options.args.emplace_back(argv[i] ? argv[i] : "");
    options.executable = own_executable(argc > 0 ? argv[0] : nullptr);

    // Single instance first: a second launch ends here, having created nothing.
    auto folder = instance_folder(build::APP_IDENTIFIER, get_env);
    if (!folder)
        return make_err(folder.error());
    auto instance = std::make_unique<SingleInstance>(folder.value());
    auto outcome = instance->acquire(Handover{options.args, working_folder()});
    if (!outcome)
        return make_err(outcome.error());
    if (std::holds_alternative<SingleInstance::HandedOver>(outcome.value()))
        return {HandedOver{}};

    // The window draws nothing with GL itself (WebKit composites in its own
    // process); without this GDK loads the whole GL stack at start, tens of
    // megabytes a tray agent would carry for its whole life. A value the
    // user set wins.
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(&argc, &argv))
        return make_err(ShellError{"cannot open the display"});
    g_set_prgname("bramblefield-print");
    g_set_application_name(std::string(build::PRODUCT_NAME).c_str());

    // An unknown folder fails the setup step, which asks for it first.
    auto config = xdg_app_config_dir(build::APP_IDENTIFIER, get_env);
    if (config) {
        options.config_dir = config.value();
        options.autostart_entry = config.value().parent_path() / "autostart" /
                                  (std::string(build::APP_IDENTIFIER) + ".desktop");
    }
    if (const char* hooks = get_env(TEST_HOOKS_VARIABLE); hooks && *hooks)
        options.test_hooks_dir = hooks;

    auto shell = std::make_shared<GtkShell>(std::move(options), std::move(instance));
    if (!config)
        shell->config_error_ = config.error();
    return {std::move(shell)};
}

GtkShell::GtkShell(GtkShellOptions options, std::unique_ptr<SingleInstance> instance)
    : options_(std::move(options)),
      instance_(std::move(instance)),
      autostart_(options_.autostart_entry, std::string(build::PRODUCT_NAME), options_.executable,
                 {std::string(build::HIDDEN_ARG)}) {}

GtkShell::~GtkShell() {
    close_down();
    if (window_)
        gtk_widget_destroy(window_);
    if (loop_)
        g_main_loop_unref(loop_);
}

ShellResult<std::filesystem::path> GtkShell::app_config_dir() {
    if (config_error_)
        return make_err(*config_error_);
    return options_.config_dir;
}

int GtkShell::run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    create_main_window();
    // Before setup, which may show the window: the hooks watch its first page.
    if (options_.test_hooks_dir)
        test_hooks_ = std::make_unique<GtkTestHooks>(*this, *options_.test_hooks_dir);
    if (setup_hook_) {
        auto ready = setup_hook_();
        if (!ready) {
            std::fprintf(stderr, "error while running %s: %s\n",
                         std::string(build::PRODUCT_NAME).c_str(), ready.error().c_str());
            close_down();
            return 1;
        }
    }
    // Hand-overs wait in the socket's queue until setup is done, so every
    // second launch finds the application state in place.
    std::weak_ptr<GtkShell> weak = weak_from_this();
    auto listening = instance_->listen([weak](Handover handover) {
        if (auto shell = weak.lock()) {
            shell->post(
                [h = std::move(handover)](GtkShell& s) mutable { s.on_handover(std::move(h)); });
        }
    });
    if (!listening)
        log::get(log::APP)->warn("second launches cannot reach this one: {}",
                                 listening.error().message);

    g_main_loop_run(loop_);
    close_down();
    return exit_code_.load();
}

void GtkShell::close_down() {
    test_hooks_.reset();
    // Removing the icon from the notification area before the process goes.
    tray_.reset();
    if (instance_)
        instance_->release();
}

void GtkShell::request_exit(int code) {
    exit_code_.store(code);
    post([](GtkShell& s) {
        if (s.loop_)
            g_main_loop_quit(s.loop_);
    });
}

void GtkShell::post(std::function<void(GtkShell&)> fn) {
    post_after(0, std::move(fn));
}

void GtkShell::post_after(guint ms, std::function<void(GtkShell&)> fn) {
    struct Posted {
        std::weak_ptr<GtkShell> shell;
        std::function<void(GtkShell&)> fn;
    };
    auto posted = std::make_unique<Posted>(Posted{weak_from_this(), std::move(fn)});
    GSourceFunc task = [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        if (auto shell = p->shell.lock()) {
            try {
                p->fn(*shell);
            } catch (const std::exception& e) {
                log::get(log::APP)->error("event-loop task failed: {}", e.what());
            } catch (...) {
                log::get(log::APP)->error("event-loop task failed");
            }
        }
        return G_SOURCE_REMOVE;
    };
    GDestroyNotify drop = [](gpointer data) {
        std::unique_ptr<Posted>(static_cast<Posted*>(data));
    };
    // Sources of one priority run in the order they were added.
    if (ms == 0)
        g_idle_add_full(G_PRIORITY_DEFAULT, task, posted.release(), drop);
    else
        g_timeout_add_full(G_PRIORITY_DEFAULT, ms, task, posted.release(), drop);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
    auto script = emit_script(event, payload_json);
    if (!script) {
        log::get(log::APP)->warn("dropped the event {}: its payload is not JSON", event);
        return;
    }
    // Every event carries a whole record, so one that a newer one of the
    // same name overtakes before it is delivered is dropped: a burst of jobs
    // costs the page a few records, not one per log change.
    std::lock_guard lock(emit_mutex_);
    pending_emits_[std::string(event)] = std::move(*script);
    if (emit_scheduled_)
        return;
    emit_scheduled_ = true;
    post_after(EMIT_PACE_MS, [](GtkShell& shell) {
        std::map<std::string, std::string> due;
        {
            std::lock_guard hold(shell.emit_mutex_);
            due.swap(shell.pending_emits_);
            shell.emit_scheduled_ = false;
        }
        for (const auto& [name, s] : due)
            shell.run_page_script(s, shell.page_generation_);
    });
}

void GtkShell::on_page_message(const std::string& text) {
    const std::uint64_t generation = page_generation_;
    mark("page sent a command");
    std::weak_ptr<GtkShell> weak = weak_from_this();
    dispatch_page_message(text, command_handler_, [weak, generation](std::string script) {
        if (auto shell = weak.lock()) {
            shell->post([script = std::move(script), generation](GtkShell& s) {
                s.mark("page answered");
                s.run_page_script(script, generation);
            });
        }
    });
}

void GtkShell::run_page_script(const std::string& script, std::uint64_t page_generation) {
    if (!web_view_ || page_generation != page_generation_)
        return;
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkShell::mark(std::string_view what) {
    if (test_hooks_)
        test_hooks_->mark(what);
}

void GtkShell::on_handover(Handover handover) {
    if (test_hooks_ && test_hooks_->handle(handover.args))
        return;
    if (second_instance_handler_)
        second_instance_handler_(std::move(handover.args), std::move(handover.cwd));
}

bool GtkShell::has_window(std::string_view label) {
    return is_main(label) && window_ != nullptr;
}

ShellResult<void> GtkShell::show_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    mark("show requested");
    attach_web_view();
    gtk_widget_show(window_);
    mark("window shown");
    return {};
}

ShellResult<void> GtkShell::hide_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    gtk_widget_hide(window_);
    // Released from the event loop, not inside whatever signal hid the
    // window; a show in between keeps the page.
    post([](GtkShell& s) {
        if (s.window_ && !gtk_widget_get_visible(s.window_))
            s.keep_and_release_web_view();
    });
    return {};
}

ShellResult<void> GtkShell::unminimize_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

ShellResult<void> GtkShell::focus_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    mark("show requested");
    attach_web_view();  // presenting shows a hidden window too
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

ShellResult<void> GtkShell::create_tray(TraySpec spec) {
    if (tray_)
        return make_err(ShellError{"the tray icon exists already"});
    auto tray = GtkTray::create(std::move(spec));
    if (!tray)
        return make_err(tray.error());
    tray_ = std::move(tray).value();
    return {};
}

ShellResult<void> GtkShell::open_url(std::string_view url) {
    // The page and the network choose these addresses; nothing but a web
    // address may reach the system's handlers (a "file:" or custom scheme
    // would run whatever is registered for it).
    if (!address::opener_accepts(url)) {
        return make_err(ShellError{"only http and https addresses are opened"});
    }
    GError* error = nullptr;
    std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "the address could not be opened";
        g_clear_error(&error);
        return make_err(ShellError{message});
    }
    return {};
}

gboolean GtkShell::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WindowEvent event{WindowEvent::Kind::CloseRequested, std::string(build::MAIN_WINDOW_LABEL),
                      false};
    try {
        if (shell->window_handler_)
            shell->window_handler_(event);
    } catch (...) {
        log::get(log::APP)->error("the window-event handler failed");
    }
    return event.cancel_close ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->web_view_ = nullptr;
}

}  // namespace bfp::shell
