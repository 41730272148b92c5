#pragma once

#include <string>
#include <vector>

#include "shell/desktop_shell.h"
#include "state/app.h"

// The ways back to the main window, and the tray that offers them.
namespace bfp::app {

// Shows, restores and focuses the main window; each failure is ignored.
void show_main_window(const App& app);

// True when one argument is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& args);

// Builds the tray icon "main" with its "open" and "quit" items.
Result<void, std::string> build_tray(const AppHandle& app);

void on_tray_icon_event(const App& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(const App& app, const std::string& item_id);
void on_second_instance(const App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// Closing a window only hides it.
void on_window_event(const App& app, shell::WindowEvent& event);

}  // namespace bfp::app
