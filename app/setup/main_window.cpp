/*
 * Connects the tray icon, the tray menu, window closing and second launches to showing, hiding or
 * quitting the main window. The close button hides the window instead of closing it, so the tray
 * or a second launch brings it back. Quitting goes through the tray's request_exit. started_hidden
 * tells whether the launch asked to start without the window.
 */
#include "setup/main_window.h"

#include "build_settings.h"

namespace bfp::app {

void show_main_window(const App& app) {
    shell::DesktopShell& sh = app.shell();
    // Without the window, every step is skipped; otherwise it is shown, restored from minimized
    // and focused, and the shell's results are ignored.
    if (!sh.has_window(build::MAIN_WINDOW_LABEL))
        return;
    (void)sh.show_window(build::MAIN_WINDOW_LABEL);
    (void)sh.unminimize_window(build::MAIN_WINDOW_LABEL);
    (void)sh.focus_window(build::MAIN_WINDOW_LABEL);
}

// Whole-string equality, so an argument that only contains the flag does not count.
bool started_hidden(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == build::HIDDEN_ARG)
            return true;
    }
    return false;
}

Result<void, std::string> build_tray(const AppHandle& app) {
    shell::TraySpec spec;
    spec.id = std::string(build::TRAY_ID);
    spec.tooltip = std::string(build::PRODUCT_NAME);
    spec.menu = {{"open", "Open " + std::string(build::PRODUCT_NAME)}, {"quit", "Quit"}};
    // The shell keeps the tray until the process ends, and the application
    // lives as long; a weak handle avoids a cycle through the shell.
    std::weak_ptr<App> weak = app;
    spec.on_menu = [weak](const std::string& id) {
        if (auto a = weak.lock())
            on_tray_menu_event(*a, id);
    };
    spec.on_icon = [weak](const shell::TrayIconEvent& event) {
        if (auto a = weak.lock())
            on_tray_icon_event(*a, event);
    };
    auto created = app->shell().create_tray(std::move(spec));
    if (!created)
        return make_err(created.error().message);
    return {};
}

void on_tray_icon_event(const App& app, const shell::TrayIconEvent& event) {
    // Only the left button's release counts; the press and other buttons do nothing, so one click
    // shows the window once.
    if (event.kind == shell::TrayIconEvent::Kind::Click &&
        event.button == shell::TrayIconEvent::Button::Left && event.released) {
        show_main_window(app);
    }
}

// Item ids other than "open" and "quit" are ignored.
void on_tray_menu_event(const App& app, const std::string& item_id) {
    if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "quit") {
        app.shell().request_exit(0);
    }
}

void on_second_instance(const App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

void on_window_event(const App& app, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested)
        return;
    // Cancelling the close keeps the window and the process alive; the window is only hidden.
    event.cancel_close = true;
    (void)app.shell().hide_window(event.window);
}

}  // namespace bfp::app
