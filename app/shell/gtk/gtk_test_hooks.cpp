#include "shell/gtk/gtk_test_hooks.h"

#include <fstream>
#include <system_error>

#include "log/logging.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_tray.h"

namespace bfp::shell {

namespace {

constexpr guint TICK_MS = 100;
constexpr std::string_view MENU_ARG = "--test-tray-menu=";
constexpr std::string_view CLICK_ARG = "--test-tray-click=";
constexpr std::string_view CLOSE_ARG = "--test-close";

}  // namespace

GtkTestHooks::GtkTestHooks(GtkShell& shell, std::filesystem::path folder)
    : shell_(shell), folder_(std::move(folder)), cancel_(g_cancellable_new()) {
    log::get(log::APP)->warn("test hooks are on, writing to {}", folder_.string());
    timer_ = g_timeout_add(TICK_MS, on_tick, this);
}

GtkTestHooks::~GtkTestHooks() {
    if (timer_)
        g_source_remove(timer_);
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
}

void GtkTestHooks::write(const char* name, const std::string& text, std::string& last) {
    if (text == last)
        return;
    last = text;
    // Renamed into place so a reader never sees half a file.
    std::filesystem::path tmp = folder_ / (std::string(name) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, folder_ / name, ec);
}

gboolean GtkTestHooks::on_tick(gpointer self) {
    auto* hooks = static_cast<GtkTestHooks*>(self);
    GtkShell& shell = hooks->shell_;
    if (GtkWidget* window = shell.window()) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        std::string state = "visible=" + std::to_string(gtk_widget_get_visible(window) ? 1 : 0) +
                            " width=" + std::to_string(width) +
                            " height=" + std::to_string(height) + "\n";
        hooks->write("window.txt", state, hooks->last_window_);
    }
    if (WebKitWebView* view = shell.web_view()) {
        hooks->write("web-view.txt", "loaded\n", hooks->last_web_view_);
        static constexpr const char* SCRIPT = "document.body ? document.body.innerText : ''";
        webkit_web_view_evaluate_javascript(view, SCRIPT, -1, nullptr, nullptr, hooks->cancel_,
                                            on_page_text, hooks);
    } else {
        hooks->write("web-view.txt", "released\n", hooks->last_web_view_);
        hooks->write("page.txt", "", hooks->last_page_);
    }
    return G_SOURCE_CONTINUE;
}

void GtkTestHooks::on_page_text(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        // Cancelled means the hooks are gone: self must not be touched.
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_string(value);
    auto* hooks = static_cast<GtkTestHooks*>(self);
    // The text of a page released since is not the page of now.
    if (WEBKIT_WEB_VIEW(view) == hooks->shell_.web_view())
        hooks->write("page.txt", text ? text : "", hooks->last_page_);
    g_free(text);
    g_object_unref(value);
}

bool GtkTestHooks::handle(const std::vector<std::string>& args) {
    bool acted = false;
    for (const std::string& arg : args) {
        std::string_view a(arg);
        if (a.starts_with(MENU_ARG) && shell_.tray()) {
            shell_.tray()->choose(std::string(a.substr(MENU_ARG.size())));
            acted = true;
        } else if (a.starts_with(CLICK_ARG) && shell_.tray()) {
            std::string_view b = a.substr(CLICK_ARG.size());
            TrayIconEvent event;
            event.kind = TrayIconEvent::Kind::Click;
            event.released = true;
            event.button = b == "left"    ? TrayIconEvent::Button::Left
                           : b == "right" ? TrayIconEvent::Button::Right
                                          : TrayIconEvent::Button::Middle;
            shell_.tray()->icon_event(event);
            acted = true;
        } else if (a == CLOSE_ARG && shell_.window()) {
            gtk_window_close(GTK_WINDOW(shell_.window()));
            acted = true;
        }
    }
    return acted;
}

}  // namespace bfp::shell
