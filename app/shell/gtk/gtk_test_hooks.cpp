/*
 * Gives start-up tests a view of the running GTK shell and a way to drive it. A 100 ms GLib timer
 * samples the main window and whether a web view exists, and writes the results into files in the
 * chosen folder. Each file is written only when its text changes, and is always written to a
 * temporary name and then renamed. watch_page puts a script into a new view's content manager
 * before the view is built; the script posts the page's visible text back after each drawn change,
 * and on_drawn_text writes it to page.txt. handle carries out test actions that arrive as launch
 * arguments, using the shell's tray and window. The last_* strings hold the text last written to
 * each file, and watched_ holds a reference to the watched content manager until unwatch_page or
 * destruction.
 */
#include "shell/gtk/gtk_test_hooks.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include "log/logging.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_tray.h"

namespace bfp::shell {

namespace {

// Poll period of on_tick, so window.txt and web-view.txt lag the real state by at most about this
// long.
constexpr guint TICK_MS = 100;
// Menu and click arguments are matched by prefix and carry a value after '='; the close argument
// must match exactly.
constexpr std::string_view MENU_ARG = "--test-tray-menu=";
constexpr std::string_view CLICK_ARG = "--test-tray-click=";
constexpr std::string_view CLOSE_ARG = "--test-close";

}  // namespace

GtkTestHooks::GtkTestHooks(GtkShell& shell, std::filesystem::path folder)
    : shell_(shell), folder_(std::move(folder)) {
    log::get(log::APP)->warn("test hooks are on, writing to {}", folder_.string());
    // The source id is kept so the destructor can remove it; `this` is the user data, so the
    // source must not outlive the object.
    timer_ = g_timeout_add(TICK_MS, on_tick, this);
}

GtkTestHooks::~GtkTestHooks() {
    // Removed before the members go, so on_tick can never run on a destroyed object.
    if (timer_)
        g_source_remove(timer_);
    unwatch_page();
}

void GtkTestHooks::write(const char* name, const std::string& text, std::string& last) {
    // Unchanged text causes no file activity at all; `last` is updated before writing, so the same
    // text is never written twice in a row.
    if (text == last)
        return;
    last = text;
    // Renamed into place so a reader never sees half a file.
    std::filesystem::path tmp = folder_ / (std::string(name) + ".tmp");
    {
        // Truncating replaces any temporary file left from before; the inner block closes the
        // stream so the text is flushed before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    // The error_code overload keeps a failed rename from throwing; the earlier file then stays as
    // it was.
    std::filesystem::rename(tmp, folder_ / name, ec);
}

gboolean GtkTestHooks::on_tick(gpointer self) {
    auto* hooks = static_cast<GtkTestHooks*>(self);
    GtkShell& shell = hooks->shell_;
    // The window may not exist yet or may already be gone; window.txt then keeps its last content.
    if (GtkWidget* window = shell.window()) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        // Example line: "visible=1 width=480 height=680\n".
        std::string state = "visible=" + std::to_string(gtk_widget_get_visible(window) ? 1 : 0) +
                            " width=" + std::to_string(width) +
                            " height=" + std::to_string(height) + "\n";
        hooks->write("window.txt", state, hooks->last_window_);
    }
    if (shell.web_view()) {
        hooks->write("web-view.txt", "loaded\n", hooks->last_web_view_);
    } else {
        // Once the view is gone, the content manager's handler and reference are dropped; later
        // ticks repeat these writes, but the dedup in write turns them into no-ops.
        hooks->unwatch_page();
        // The page first: a reader that sees "released" must find it empty.
        hooks->write("page.txt", "", hooks->last_page_);
        hooks->write("web-view.txt", "released\n", hooks->last_web_view_);
    }
    // The timer keeps running for the object's whole life.
    return G_SOURCE_CONTINUE;
}

void GtkTestHooks::mark(std::string_view what) {
    // g_get_real_time gives wall-clock microseconds since the epoch.
    log::get(log::APP)->warn("test hooks: {} at {}", what, g_get_real_time());
}

void GtkTestHooks::watch_page(WebKitUserContentManager* content) {
    // Only one content manager is watched at a time; a new view's manager replaces the old one and
    // the old reference is released.
    unwatch_page();
    // After the frame a change is drawn in, the page's text comes back.
    static constexpr const char* WATCH = R"js((() => {
  let queued = false;
  const send = () => {
    queued = false;
    window.webkit.messageHandlers.bfpTestHooks.postMessage(
      document.body ? document.body.innerText : "");
  };
  const changed = () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => setTimeout(send, 0));
  };
  new MutationObserver(changed).observe(document, {
    subtree: true, childList: true, characterData: true, attributes: true });
  changed();
})();)js";
    // This name must match both window.webkit.messageHandlers.bfpTestHooks in the script and the
    // signal detail connected below. The script watches `document`, not `body`, because it runs at
    // document start before a body exists. The `queued` flag folds any number of mutations into
    // one report. requestAnimationFrame followed by setTimeout 0 sends the report after the
    // changed frame is drawn. The closing `changed()` call reports once at start.
    webkit_user_content_manager_register_script_message_handler(content, "bfpTestHooks");
    WebKitUserScript* script =
        webkit_user_script_new(WATCH, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // add_script keeps its own reference, so ours is dropped at once.
    webkit_user_script_unref(script);
    // Our own reference keeps watched_ valid for the later disconnect, even after the view has let
    // go of the manager.
    watched_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
    watch_handler_ = g_signal_connect(content, "script-message-received::bfpTestHooks",
                                      G_CALLBACK(on_drawn_text), this);
}

void GtkTestHooks::unwatch_page() {
    if (!watched_)
        return;
    g_signal_handler_disconnect(watched_, watch_handler_);
    g_object_unref(std::exchange(watched_, nullptr));
}

void GtkTestHooks::on_drawn_text(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                                 gpointer self) {
    auto* hooks = static_cast<GtkTestHooks*>(self);
    // Only the page of the view there is now.
    if (content != hooks->watched_ || !hooks->shell_.web_view())
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::string page(text ? text : "");
    g_free(text);
    // The log line and the file write happen only when the text actually changes.
    if (page == hooks->last_page_)
        return;
    // The log gets at most the first 200 bytes, with newlines turned into spaces so the mark stays
    // on one log line; page.txt gets the full text.
    std::string line = page.substr(0, 200);
    std::replace(line.begin(), line.end(), '\n', ' ');
    hooks->mark("page drawn \"" + line + "\"");
    hooks->write("page.txt", page, hooks->last_page_);
}

bool GtkTestHooks::handle(const std::vector<std::string>& args) {
    // Every argument is examined in order, so one launch can carry several actions, and each is
    // carried out.
    bool acted = false;
    for (const std::string& arg : args) {
        std::string_view a(arg);
        // Tray actions are skipped, not reported, when the shell has no tray.
        if (a.starts_with(MENU_ARG) && shell_.tray()) {
            shell_.tray()->choose(std::string(a.substr(MENU_ARG.size())));
            acted = true;
        } else if (a.starts_with(CLICK_ARG) && shell_.tray()) {
            std::string_view b = a.substr(CLICK_ARG.size());
            TrayIconEvent event;
            event.kind = TrayIconEvent::Kind::Click;
            event.released = true;
            // Anything other than "left" or "right" gives Middle; for example
            // "--test-tray-click=foo" or an empty value both click the middle button.
            event.button = b == "left"    ? TrayIconEvent::Button::Left
                           : b == "right" ? TrayIconEvent::Button::Right
                                          : TrayIconEvent::Button::Middle;
            shell_.tray()->icon_event(event);
            acted = true;
        } else if (a == CLOSE_ARG && shell_.window()) {
            // gtk_window_close raises delete-event just as the title-bar button does, so the
            // shell's own close handling decides what happens.
            gtk_window_close(GTK_WINDOW(shell_.window()));
            acted = true;
        }
    }
    return acted;
}

}  // namespace bfp::shell
