#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Hooks through which the start-up tests watch and drive the real program.
// They are off unless the variable BFP_SHELL_TEST_HOOKS names a folder; a
// test sets it, nothing else does. When on:
//   - <folder>/page.txt holds the page's visible text (empty while there is
//     no page; written as soon as the page has drawn a change),
//     <folder>/window.txt the window's state ("visible=1 width=480
//     height=680") and <folder>/web-view.txt "loaded" or "released", each
//     rewritten whenever it changes;
//   - a second launch whose arguments include one of these does that instead
//     of showing the window:
//       --test-tray-menu=<id>     choose the tray menu item <id>
//       --test-tray-click=left|right|middle
//                                 a click on the tray icon, button released
//       --test-close              close the main window as its close button does
//   - the log has a line "test hooks: <what> at <µs>" (wall clock, µs since
//     the epoch) for the show request, the page's load steps, its commands
//     and each change of its text once drawn, so a measurement can time a
//     show without sampling.
// None of this reads or changes anything beyond what the user could do with
// the mouse, and nothing is written outside the named folder.
namespace bfp::shell {

class GtkShell;

class GtkTestHooks {
  public:
    GtkTestHooks(GtkShell& shell, std::filesystem::path folder);
    ~GtkTestHooks();
    GtkTestHooks(const GtkTestHooks&) = delete;
    GtkTestHooks& operator=(const GtkTestHooks&) = delete;

    // True when the arguments held a test action (which was carried out).
    bool handle(const std::vector<std::string>& args);

    // Logs that `what` happened now.
    void mark(std::string_view what);
    // Has the page of a new view report its text after each drawn change.
    void watch_page(WebKitUserContentManager* content);

  private:
    static gboolean on_tick(gpointer self);
    static void on_drawn_text(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                              gpointer self);
    void unwatch_page();
    void write(const char* name, const std::string& text, std::string& last);

    GtkShell& shell_;
    std::filesystem::path folder_;
    guint timer_ = 0;
    WebKitUserContentManager* watched_ = nullptr;
    gulong watch_handler_ = 0;
    std::string last_page_;
    std::string last_window_;
    std::string last_web_view_;
};

}  // namespace bfp::shell
