/*
 * Connects the application to the desktop shell. register_app_handlers gives the shell closures
 * that hold only a weak reference to the App, so a handler that fires after the App is gone does
 * nothing. When run() calls the setup hook, setup_app loads the configuration, installs the state,
 * builds the tray and starts the background work.
 */
#include "setup/setup.h"

#include "build_settings.h"
#include "commands/commands.h"
#include "config/agent_config.h"
#include "pairing_flows/dev_pairing.h"
#include "setup/main_window.h"
#include "update/update_loop.h"
#include "worker/worker_control.h"

namespace bfp::app {

Result<void, std::string> setup_app(const AppHandle& app) {
    shell::DesktopShell& sh = app->shell();
    auto dir = sh.app_config_dir();
    // Without a configuration folder nothing can be loaded, so setup fails; the shell treats that
    // as fatal.
    if (!dir)
        return make_err(dir.error().message);
    std::filesystem::path config_path = dir.value() / CONFIG_FILE_NAME;

    AgentConfig loaded = load_agent_config(config_path, *app->services().protection);
    app->set_state(std::make_unique<AppState>(config_path, std::string(build::APP_IDENTIFIER),
                                              std::move(loaded)));

    auto tray = build_tray(app);
    // A tray failure ends setup here, before the window, the worker or the update loop starts.
    if (!tray)
        return tray;

    // The program's own path comes first in these arguments, but started_hidden checks every
    // argument; an autostart launch passes "--hidden" and keeps the window closed.
    if (!started_hidden(sh.process_args()))
        show_main_window(*app);
    start_worker(app);
    spawn_update_loop(app);
    pair_for_development(app);
    return {};
}

void register_app_handlers(const AppHandle& app) {
    shell::DesktopShell& sh = app->shell();
    std::weak_ptr<App> weak = app;
    sh.set_command_handler([weak](shell::CommandRequest& request) {
        auto a = weak.lock();
        // A gone App counts as an unknown command, so the shell rejects the request with its own
        // text.
        return a && invoke_handler(a, request);
    });
    sh.set_setup_hook([weak]() -> Result<void, std::string> {
        auto a = weak.lock();
        if (!a)
            return make_err(std::string("the application is gone"));
        return setup_app(a);
    });
    sh.set_window_event_handler([weak](shell::WindowEvent& event) {
        if (auto a = weak.lock())
            on_window_event(*a, event);
    });
    sh.set_second_instance_handler([weak](std::vector<std::string> args, std::string cwd) {
        if (auto a = weak.lock())
            on_second_instance(*a, args, cwd);
    });
}

int run_app(const AppHandle& app) {
    register_app_handlers(app);
    return app->shell().run();
}

}  // namespace bfp::app
