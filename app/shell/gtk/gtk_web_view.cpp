/*
 * Builds the GTK main window and the WebKit page it shows, serving the embedded UI files from a
 * custom scheme. create_main_window makes the bare window. attach_web_view creates a fresh context
 * and content manager, passes any state kept from the previous page into the new page, hooks up
 * test watching, and loads the start file. keep_and_release_web_view asks the page for state to
 * keep, then releases the view if the window is still hidden; the next attach hands that state
 * back. on_decide_policy and on_script_message accept navigation and commands only from the UI
 * origin, and page_generation_ is bumped whenever the page goes or a new document commits.
 */
#include "shell/gtk/gtk_web_view.h"

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

#include "api/address_rules.h"
#include "build_settings.h"
#include "log/logging.h"
#include "shell/embedded_files.h"
#include "shell/embedded_ui.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_test_hooks.h"

namespace bfp::shell {

namespace {

// The request URI is mapped to a path inside GTK_UI_ORIGIN; a URI outside the origin, or a path
// with no embedded file, ends in a not-found error.
void serve_ui_file(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = address::path_in_origin(uri ? uri : "", GTK_UI_ORIGIN);
    const EmbeddedFile* file = path ? find_embedded_file(ui_files(), *path) : nullptr;
    if (!file) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The table lives as long as the process, so the stream need not copy it.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    // A std::string is built so the string_view gets a NUL-terminated copy.
    webkit_uri_scheme_response_set_content_type(response, std::string(file->mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every served file carries the same content security policy header.
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(UI_CONTENT_SECURITY_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it needs, so our response and stream references are dropped.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_ui_scheme(WebKitWebContext* context) {
    const std::string scheme(GTK_UI_SCHEME);
    // The scheme has no user data and no destroy function.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_ui_file, nullptr,
                                           nullptr);
    // A secure context, like the https origin the page has under WebView2.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

void GtkShell::create_main_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, std::string(build::PRODUCT_NAME).c_str());
    // The minimum size is set through geometry hints, so the user cannot shrink the window below
    // it.
    gtk_window_set_default_size(window, build::MAIN_WINDOW_WIDTH, build::MAIN_WINDOW_HEIGHT);
    GdkGeometry hints{};
    hints.min_width = build::MAIN_WINDOW_MIN_WIDTH;
    hints.min_height = build::MAIN_WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    auto icon = default_window_icon();
    // The icon is set only when the buffer has the exact RGBA size; otherwise the window silently
    // keeps the default icon, while GtkTray::create fails in that case.
    if (icon.size() == WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4) {
        GBytes* bytes = g_bytes_new_static(icon.data(), icon.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, WINDOW_ICON_SIZE,
                                      WINDOW_ICON_SIZE, WINDOW_ICON_SIZE * 4);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    // delete-event lets the shell decide what a close does; destroy reports that the widget is
    // actually gone.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

WebKitWebContext* new_page_context() {
    // The page's web process idles at about 60 MB; past these marks WebKit
    // collects garbage and hands freed memory back, checking every few
    // seconds, so a burst of records does not leave it large.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    // The limit is in megabytes, and the thresholds are fractions of it.
    webkit_memory_pressure_settings_set_memory_limit(memory, PAGE_MEMORY_LIMIT_MB);
    // Strict first: the conservative mark must stay below it.
    webkit_memory_pressure_settings_set_strict_threshold(memory, 0.7);
    // With a 200 MB limit, collection starts at 100 MB and turns strict at 140 MB.
    webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
    // Memory is checked every 5 seconds.
    webkit_memory_pressure_settings_set_poll_interval(memory, 5.0);
    // Ephemeral: the page keeps nothing on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // The context keeps its own reference to the data manager, and the boxed settings are copied
    // into the construct property, so both local objects are freed right away.
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", memory, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(memory);
    // One small page that is never navigated: no page or process caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme and its secure flag must be registered before any view loads from it.
    register_ui_scheme(context);
    return context;
}

void GtkShell::attach_web_view() {
    // A no-op when there is no window or a view already exists, so there is at most one view at a
    // time.
    if (!window_ || web_view_)
        return;
    // A context of its own, so that releasing the view ends every WebKit
    // process with it.
    WebKitWebContext* context = new_page_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // This name must match the detail of the script-message signal connected below.
    webkit_user_content_manager_register_script_message_handler(content, "bfp");
    // Only a JSON object written out anew reaches the page as script.
    auto kept = nlohmann::json::parse(std::exchange(kept_view_, std::string()), nullptr,
                                      /*allow_exceptions=*/false);
    if (kept.is_object()) {
        const std::string source =
            "window.__bfpKept = " +
            kept.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace) +
            ";";
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(content, "script-message-received::bfp", G_CALLBACK(on_script_message), this);
    if (test_hooks_)
        test_hooks_->watch_page(content);
    // The page is drawn in software: a few cards need no GPU, and the GL
    // stack would be most of the web process's memory.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE,
        nullptr);
    // The view holds its own references to the context, content manager and settings, so ours are
    // dropped below.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "settings", settings,
                                             nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    // All three handlers receive the shell pointer; they stay connected until release_web_view
    // destroys the view.
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    gtk_widget_show(GTK_WIDGET(web_view_));
    const std::string start = std::string(GTK_UI_ORIGIN) + "/" + std::string(UI_START_FILE);
    webkit_web_view_load_uri(web_view_, start.c_str());
}

void GtkShell::keep_and_release_web_view() {
    if (!web_view_)
        return;
    // The weak pointer lets a late answer see that the shell is gone; the view pointer shows
    // whether the view was replaced meanwhile.
    struct Asked {
        std::weak_ptr<GtkShell> shell;
        WebKitWebView* view;
    };
    static constexpr const char* KEEP =
        "window.__bfp && window.__bfp.keep ? window.__bfp.keep() : null";
    webkit_web_view_evaluate_javascript(
        web_view_, KEEP, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // This takes back the Asked that was released below, so it is freed on every return
            // path.
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // Errors are dropped; a failed evaluation just leaves `text` empty.
            g_clear_error(&error);
            std::string text;
            if (value && jsc_value_is_string(value)) {
                char* s = jsc_value_to_string(value);
                text = s ? s : "";
                g_free(s);
            }
            if (value)
                g_object_unref(value);
            auto shell = asked->shell.lock();
            // Shown again meanwhile, or already gone: nothing to do.
            if (!shell || shell->web_view_ != asked->view || !shell->window_ ||
                gtk_widget_get_visible(shell->window_))
                return;
            // attach_web_view reads this on the next attach.
            shell->kept_view_ = std::move(text);
            shell->release_web_view();
        },
        std::make_unique<Asked>(Asked{weak_from_this(), web_view_}).release());
}

void GtkShell::release_web_view() {
    if (!web_view_)
        return;
    // Answers still on their way belong to the page that goes now.
    ++page_generation_;
    WebKitWebView* view = std::exchange(web_view_, nullptr);
    // Destroying the widget also removes it from the window.
    gtk_widget_destroy(GTK_WIDGET(view));
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Exceptions are caught so they do not cross WebKit's C callback.
    try {
        // Only the embedded page may command the agent; navigation away is
        // blocked, and this check holds even if something slipped past.
        const char* uri = shell->web_view_ ? webkit_web_view_get_uri(shell->web_view_) : nullptr;
        if (!uri || !address::path_in_origin(uri, GTK_UI_ORIGIN)) {
            log::get(log::APP)->warn("ignored a page command from {}",
                                     uri ? uri : "an unknown page");
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Only string messages are accepted, so the page must send its commands as text.
        if (!jsc_value_is_string(value)) {
            log::get(log::APP)->warn("ignored a page message that is not text");
            return;
        }
        char* text = jsc_value_to_string(value);
        std::string message(text ? text : "");
        g_free(text);
        shell->on_page_message(message);
    } catch (const std::exception& e) {
        log::get(log::APP)->error("a page command failed: {}", e.what());
    } catch (...) {
        log::get(log::APP)->error("a page command failed");
    }
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    // Response decisions and any other types are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* shell = static_cast<GtkShell*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // Only in-page navigation to the UI origin is allowed; a new-window request is refused even
    // when it targets that origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        address::path_in_origin(target, GTK_UI_ORIGIN)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A web link the user followed opens in the browser instead.
    bool followed = webkit_navigation_action_get_navigation_type(action) ==
                        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                    type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (followed && webkit_navigation_action_is_user_gesture(action) &&
        address::opener_accepts(target)) {
        auto opened = shell->open_url(target);
        if (!opened)
            log::get(log::APP)->warn("could not open {}: {}", target, opened.error().message);
    } else {
        log::get(log::APP)->warn("blocked a navigation to {}", target);
    }
    // TRUE tells WebKit that this decision has already been made.
    return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Returning null refuses to create any new view, so attempts to open a new window from the
    // page get nothing.
    return nullptr;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A new document commit bumps the generation, so late answers meant for the previous document
    // can be told apart.
    if (event == WEBKIT_LOAD_COMMITTED)
        ++shell->page_generation_;
    // Any other load event is WEBKIT_LOAD_REDIRECTED, the only remaining value.
    shell->mark(event == WEBKIT_LOAD_STARTED     ? "page load started"
                : event == WEBKIT_LOAD_COMMITTED ? "page committed"
                : event == WEBKIT_LOAD_FINISHED  ? "page loaded"
                                                 : "page redirected");
}

}  // namespace bfp::shell
