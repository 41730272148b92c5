#include "shell/win32/webview2_host.h"

#include <objbase.h>
#include <shlwapi.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/address_rules.h"
#include "log/logging.h"
#include "platform/windows/wide_text.h"
#include "shell/embedded_ui.h"
#include "shell/win32/webview2_com.h"
#include "shell/win32/webview2_host_factory.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_resources.h"

namespace bfp::shell {

using namespace webview2;

namespace {

using namespace std::chrono_literals;

#ifdef NDEBUG
constexpr INT32 DEVELOPER_FEATURES = FALSE;
#else
constexpr INT32 DEVELOPER_FEATURES = TRUE;
#endif

// Creation is tried again (by the shell, from a new environment) after any
// failure but these two: no runtime is installed, or a WebView2 of another
// program runs on our user data folder with other options.
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT USER_DATA_FOLDER_IN_USE = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// A page whose process keeps failing is loaded again at most this often.
constexpr auto RELOAD_AFTER_EXIT_EVERY = 60s;
// An unresponsive page is reported again every few seconds while it stays
// so; it is loaded again once per spell, after the spell lasted this long.
constexpr auto UNRESPONSIVE_BEFORE_RELOAD = 10s;
// No report for this long ends a spell.
constexpr auto UNRESPONSIVE_SPELL_GAP = 30s;

bool is_fatal(HRESULT hr) {
    return hr == NO_RUNTIME || hr == USER_DATA_FOLDER_IN_USE;
}

const char* reason_name(COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
    switch (reason) {
        case COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED:
            return "unexpected";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE:
            return "unresponsive";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED:
            return "terminated";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED:
            return "crashed";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED:
            return "launch-failed";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY:
            return "out-of-memory";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED:
            return "profile-deleted";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_NORMAL_EXIT:
            return "normal-exit";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_ABNORMAL_EXIT:
            return "abnormal-exit";
        case COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE:
            return "integrity-failure";
    }
    return "unknown";
}

const char* kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return "browser-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return "render-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return "render-process-unresponsive";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            return "frame-render-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
            return "utility-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
            return "sandbox-helper-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
            return "gpu-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
            return "ppapi-plugin-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
            return "ppapi-broker-process-exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
            return "unknown-process-exited";
    }
    return "unknown";
}

// WebView2 wants a single-threaded apartment on its UI thread; joined when the
// web view is created and left after every COM object is released.
class ComApartment {
  public:
    HRESULT join() {
        hr_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return hr_;
    }
    ~ComApartment() {
        if (SUCCEEDED(hr_))
            ::CoUninitialize();
    }

  private:
    HRESULT hr_ = E_FAIL;
};

std::optional<std::string> ui_path(const std::string& url) {
    return address::path_in_origin(url, WEBVIEW2_UI_ORIGIN);
}

class WebView2Host final : public WebViewHost {
  public:
    WebView2Host(std::shared_ptr<const WebView2Loader> loader, WebViewHostOptions options)
        : loader_(std::move(loader)),
          options_(std::move(options)),
          self_(std::make_shared<WebView2Host*>(this)) {}
    WebView2Host(const WebView2Host&) = delete;
    WebView2Host& operator=(const WebView2Host&) = delete;
    ~WebView2Host() override;

    ShellResult<void> create(HWND parent, WebViewEvents events) override;
    void fit_to_parent() override;
    void run_script(const std::string& script) override;
    void set_visible(bool visible) override;
    void focus() override;
    void parent_moved() override;

  private:
    using Clock = std::chrono::steady_clock;

    struct Registration {
        EventRegistrationToken token;
        HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken);
    };

    HRESULT start_environment();
    void creation_failed(const std::string& what, HRESULT hr);
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    HRESULT set_up_web_view();
    HRESULT apply_settings();
    void set_later_settings(ICoreWebView2Settings* settings);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void on_render_process_exited(const std::string& what);
    void reload_after_exit();
    void on_unresponsive();
    void reload(const std::string& why);
    void apply_visibility();
    void try_suspend();
    void on_script_done();
    void report_external(const std::string& url, bool user_initiated);
    void fail(const std::string& what, HRESULT hr, bool fatal = false);

    // An event of the web view, delivered to `method` while this host lives.
    template <class HandlerInterface, class Args>
    HRESULT subscribe(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(HandlerInterface*,
                                                                      EventRegistrationToken*),
                      HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken),
                      HRESULT (WebView2Host::*method)(Args*)) {
        std::weak_ptr<WebView2Host*> weak = self_;
        auto handler =
            make_handler<HandlerInterface>([weak, method](ICoreWebView2*, Args* args) -> HRESULT {
                auto self = weak.lock();
                return self && args ? ((*self)->*method)(args) : S_OK;
            });
        EventRegistrationToken token{};
        const HRESULT hr = (web_view_.get()->*add)(handler.get(), &token);
        if (SUCCEEDED(hr))
            registrations_.push_back({token, remove});
        return hr;
    }

    ComApartment apartment_;  // first member: left last
    std::shared_ptr<const WebView2Loader> loader_;
    WebViewHostOptions options_;
    HWND parent_ = nullptr;
    WebViewEvents events_;
    bool created_ = false;
    bool visible_ = false;
    int scripts_running_ = 0;
    // A window created hidden is suspended only once its page has loaded.
    bool navigated_ = false;
    // A page whose process failed: when it was last loaded again for that,
    // and the reload waiting for its minute to pass.
    std::optional<Clock::time_point> reloaded_after_exit_;
    UiTimer reload_timer_;
    // The current unresponsive spell: since when, the last report, and
    // whether it was answered with a reload.
    std::optional<Clock::time_point> unresponsive_since_;
    Clock::time_point unresponsive_last_{};
    bool reloaded_unresponsive_ = false;
    // WebView2 may call a handler after the host is gone; handlers hold this
    // weakly and do nothing once it is reset.
    std::shared_ptr<WebView2Host*> self_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    std::vector<Registration> registrations_;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_done_;
    ComPtr<ICoreWebView2TrySuspendCompletedHandler> suspend_done_;
};

WebView2Host::~WebView2Host() {
    reload_timer_.reset();
    self_.reset();
    if (web_view_) {
        for (const auto& r : registrations_)
            (web_view_.get()->*r.remove)(r.token);
    }
    web_view_.reset();
    if (controller_)
        controller_->Close();
    controller_.reset();
    environment_.reset();
}

ShellResult<void> WebView2Host::create(HWND parent, WebViewEvents events) {
    if (created_)
        return make_err(ShellError{"the web view was already created"});
    created_ = true;
    parent_ = parent;
    events_ = std::move(events);
    HRESULT hr = apartment_.join();
    if (FAILED(hr))
        return make_err(ShellError{"cannot prepare COM for the web view: " + hresult_text(hr)});
    std::weak_ptr<WebView2Host*> weak = self_;
    script_done_ =
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([weak](INT32, LPCWSTR) -> HRESULT {
            if (auto self = weak.lock())
                (*self)->on_script_done();
            return S_OK;
        });
    suspend_done_ =
        make_handler<ICoreWebView2TrySuspendCompletedHandler>([](INT32, INT32) { return S_OK; });

    hr = start_environment();
    if (FAILED(hr)) {
        if (is_fatal(hr))
            return make_err(
                ShellError{"cannot create the WebView2 environment: " + hresult_text(hr)});
        creation_failed("cannot create the WebView2 environment", hr);
    }
    return {};
}

HRESULT WebView2Host::start_environment() {
    std::weak_ptr<WebView2Host*> weak = self_;
    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](INT32 result, ICoreWebView2Environment* environment) -> HRESULT {
            auto self = weak.lock();
            return self ? (*self)->on_environment(result, environment) : S_OK;
        });
    auto options = EnvironmentOptions::make();
    const std::wstring folder = options_.user_data_folder.wstring();
    return loader_->create_environment(nullptr, folder.c_str(), options.get(), created.get());
}

// The shell tries again with a new host (a new environment: a runtime update
// may have removed the version the old one was made for), unless the failure
// is one Microsoft says not to retry.
void WebView2Host::creation_failed(const std::string& what, HRESULT hr) {
    environment_.reset();
    if (hr == E_ABORT && !::IsWindow(parent_)) {
        // Our window was destroyed: the program is quitting.
        log::get(log::APP)->debug("{}: cut short, the window is gone", what);
        return;
    }
    if (hr == USER_DATA_FOLDER_IN_USE)
        log::get(log::APP)->error(
            "another program runs a WebView2 on this program's user data folder ({}) with other "
            "options",
            options_.user_data_folder.string());
    fail(what, hr, is_fatal(hr));
}

HRESULT WebView2Host::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        creation_failed("cannot create the WebView2 environment",
                        FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    std::weak_ptr<WebView2Host*> weak = self_;
    auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](INT32 done, ICoreWebView2Controller* controller) -> HRESULT {
            auto self = weak.lock();
            return self ? (*self)->on_controller(done, controller) : S_OK;
        });
    const HRESULT hr = environment_->CreateCoreWebView2Controller(
        reinterpret_cast<INT_PTR>(parent_), created.get());
    if (FAILED(hr))
        creation_failed("cannot create the web view", hr);
    return S_OK;
}

HRESULT WebView2Host::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        creation_failed("cannot create the web view", FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    HRESULT hr = controller_->get_CoreWebView2(web_view_.put());
    if (SUCCEEDED(hr) && !web_view_)
        hr = E_POINTER;
    if (SUCCEEDED(hr))
        hr = set_up_web_view();
    if (FAILED(hr)) {
        creation_failed("cannot set up the web view", hr);
        return S_OK;
    }
    if (visible_)
        focus();
    if (events_.on_created)
        events_.on_created();
    return S_OK;
}

// A page, not a browser: no browser keys (F5 and Ctrl+R would lose what the
// user typed, Ctrl+P would print the window), no status bar, no autofill or
// saved passwords, no zoom. Developer builds keep the tools and their keys.
HRESULT WebView2Host::apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT hr = web_view_->get_Settings(settings.put());
    if (FAILED(hr) || !settings)
        return FAILED(hr) ? hr : E_POINTER;
    if (FAILED(hr = settings->set_AreDevToolsEnabled(DEVELOPER_FEATURES)) ||
        FAILED(hr = settings->set_AreDefaultContextMenusEnabled(DEVELOPER_FEATURES)) ||
        FAILED(hr = settings->set_IsStatusBarEnabled(FALSE)) ||
        FAILED(hr = settings->set_IsZoomControlEnabled(FALSE))) {
        return hr;
    }
    set_later_settings(settings.get());
    return S_OK;
}

// Settings of later interfaces, where the runtime has them; an older runtime
// simply goes without.
void WebView2Host::set_later_settings(ICoreWebView2Settings* settings) {
    auto warn = [](const char* what, HRESULT hr) {
        if (FAILED(hr))
            log::get(log::APP)->warn("could not switch off {}: {}", what, hresult_text(hr));
    };
    auto base = ComPtr<ICoreWebView2Settings>::retain(settings);
    if (auto s3 = base.query<ICoreWebView2Settings3>())
        warn("the browser keys", s3->set_AreBrowserAcceleratorKeysEnabled(DEVELOPER_FEATURES));
    if (auto s4 = base.query<ICoreWebView2Settings4>()) {
        warn("autofill", s4->set_IsGeneralAutofillEnabled(FALSE));
        warn("password saving", s4->set_IsPasswordAutosaveEnabled(FALSE));
    }
    if (auto s5 = base.query<ICoreWebView2Settings5>())
        warn("pinch zoom", s5->set_IsPinchZoomEnabled(FALSE));
}

HRESULT WebView2Host::set_up_web_view() {
    HRESULT hr = apply_settings();
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = subscribe(&ICoreWebView2::add_NavigationStarting,
                              &ICoreWebView2::remove_NavigationStarting,
                              &WebView2Host::on_navigation_starting)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_FrameNavigationStarting,
                              &ICoreWebView2::remove_FrameNavigationStarting,
                              &WebView2Host::on_navigation_starting)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_NewWindowRequested,
                              &ICoreWebView2::remove_NewWindowRequested,
                              &WebView2Host::on_new_window)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_WebResourceRequested,
                              &ICoreWebView2::remove_WebResourceRequested,
                              &WebView2Host::on_resource_requested)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_WebMessageReceived,
                              &ICoreWebView2::remove_WebMessageReceived,
                              &WebView2Host::on_message)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_ContentLoading,
                              &ICoreWebView2::remove_ContentLoading,
                              &WebView2Host::on_content_loading)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_NavigationCompleted,
                              &ICoreWebView2::remove_NavigationCompleted,
                              &WebView2Host::on_navigation_completed)) ||
        FAILED(hr = subscribe(&ICoreWebView2::add_ProcessFailed,
                              &ICoreWebView2::remove_ProcessFailed,
                              &WebView2Host::on_process_failed))) {
        return hr;
    }
    const std::wstring filter = win::to_wide(std::string(WEBVIEW2_UI_ORIGIN) + "/*");
    hr = web_view_->AddWebResourceRequestedFilter(filter.c_str(),
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr))
        return hr;
    apply_visibility();
    fit_to_parent();
    const std::wstring start =
        win::to_wide(std::string(WEBVIEW2_UI_ORIGIN) + "/" + std::string(UI_START_FILE));
    return web_view_->Navigate(start.c_str());
}

HRESULT WebView2Host::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_uri(&uri);
    const std::string url = take_co_text(uri);
    if (ui_path(url))
        return S_OK;
    args->set_Cancel(TRUE);
    INT32 user = FALSE;
    args->get_IsUserInitiated(&user);
    report_external(url, user != FALSE);
    return S_OK;
}

HRESULT WebView2Host::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled without a new web view: no window opens.
    args->set_Handled(TRUE);
    LPWSTR uri = nullptr;
    args->get_uri(&uri);
    const std::string url = take_co_text(uri);
    INT32 user = FALSE;
    args->get_IsUserInitiated(&user);
    if (ui_path(url))
        log::get(log::APP)->warn("blocked a new window for {}", url);
    else
        report_external(url, user != FALSE);
    return S_OK;
}

// Like the Linux shell, only an address the user followed goes on; the shell
// then opens it when it is http or https.
void WebView2Host::report_external(const std::string& url, bool user_initiated) {
    if (!user_initiated || !events_.on_external_link) {
        log::get(log::APP)->warn("blocked a navigation to {}", url);
        return;
    }
    events_.on_external_link(url);
}

HRESULT WebView2Host::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!environment_)
        return S_OK;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return S_OK;
    LPWSTR uri = nullptr;
    request->get_uri(&uri);
    const std::string url = take_co_text(uri);
    const UiResponse answer = ui_response(url);
    ComPtr<IStream> stream;
    if (answer.file) {
        // A stream of its own: SHCreateMemStream copies the bytes.
        stream = ComPtr<IStream>::adopt(::SHCreateMemStream(
            answer.file->bytes.data(), static_cast<UINT>(answer.file->bytes.size())));
        if (!stream)
            return E_OUTOFMEMORY;
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment_->CreateWebResourceResponse(
        stream.get(), answer.status, answer.reason.c_str(), answer.headers.c_str(), response.put());
    if (SUCCEEDED(hr) && response)
        hr = args->set_Response(response.get());
    if (FAILED(hr))
        log::get(log::APP)->warn("could not answer {}: {}", url, hresult_text(hr));
    return S_OK;
}

HRESULT WebView2Host::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    std::string source_url = take_co_text(source);
    LPWSTR text = nullptr;
    const HRESULT hr = args->TryGetWebMessageAsString(&text);
    std::string message = take_co_text(text);
    if (FAILED(hr)) {
        log::get(log::APP)->warn("ignored a page message that is not text");
        return S_OK;
    }
    if (events_.on_message)
        events_.on_message(std::move(source_url), std::move(message));
    return S_OK;
}

// The new document's scripts (and the commands they post) come after this,
// while NavigationCompleted may come after their first commands; Source is
// already the new document's here.
HRESULT WebView2Host::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    INT32 error_page = FALSE;
    args->get_IsErrorPage(&error_page);
    if (error_page)
        return S_OK;
    LPWSTR source = nullptr;
    web_view_->get_Source(&source);
    const std::string url = take_co_text(source);
    if (!ui_path(url))
        return S_OK;
    unresponsive_since_.reset();
    if (events_.on_page_loaded)
        events_.on_page_loaded();
    return S_OK;
}

HRESULT WebView2Host::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs*) {
    if (navigated_)
        return S_OK;
    navigated_ = true;
    if (!visible_ && scripts_running_ == 0)
        try_suspend();
    return S_OK;
}

HRESULT WebView2Host::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    const HRESULT hr = args->get_ProcessFailedKind(&kind);
    if (FAILED(hr)) {
        log::get(log::APP)->warn("a WebView2 process failed, of a kind not told: {}",
                                 hresult_text(hr));
        return S_OK;
    }
    // Why, and the process's exit code, where the runtime tells them.
    std::string detail = std::string("kind ") + kind_name(kind);
    if (auto more = ComPtr<ICoreWebView2ProcessFailedEventArgs>::retain(args)
                        .query<ICoreWebView2ProcessFailedEventArgs2>()) {
        COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
        if (SUCCEEDED(more->get_reason(&reason)))
            detail += std::string(", reason ") + reason_name(reason);
        INT32 exit_code = 0;
        if (SUCCEEDED(more->get_ExitCode(&exit_code)))
            detail += ", exit code " + std::to_string(exit_code);
    }
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
            // The web view is closed for good; the shell makes a new one.
            const std::string text = "the WebView2 browser process ended (" + detail + ")";
            log::get(log::APP)->error("{}", text);
            if (events_.on_lost)
                events_.on_lost(ShellError{text});
            break;
        }
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            on_render_process_exited("the page's process failed (" + detail + ")");
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            on_unresponsive();
            break;
        default:
            // WebView2 starts helper processes again by itself.
            log::get(log::APP)->warn("a WebView2 helper process failed ({})", detail);
            break;
    }
    return S_OK;
}

// WebView2 shows an error page in a new render process; our page comes back
// with a reload (and its state through get_state). A page that fails on
// every load is loaded again at most once a minute, so a broken renderer does
// not start process after process.
void WebView2Host::on_render_process_exited(const std::string& what) {
    const bool timed = options_.clock.now && options_.clock.after;
    if (!timed || !reloaded_after_exit_ ||
        options_.clock.now() - *reloaded_after_exit_ >= RELOAD_AFTER_EXIT_EVERY) {
        reload_timer_.reset();
        if (timed)
            reloaded_after_exit_ = options_.clock.now();
        reload(what);
        return;
    }
    if (reload_timer_.armed()) {
        log::get(log::APP)->error("{}; the page is loaded again when its minute is up", what);
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        *reloaded_after_exit_ + RELOAD_AFTER_EXIT_EVERY - options_.clock.now());
    log::get(log::APP)->error("{}; loading the page again in {}s", what,
                              std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1);
    std::weak_ptr<WebView2Host*> weak = self_;
    reload_timer_ = options_.clock.after(wait, [weak] {
        if (auto self = weak.lock())
            (*self)->reload_after_exit();
    });
}

void WebView2Host::reload_after_exit() {
    reloaded_after_exit_ = options_.clock.now();
    reload("a minute after the page's process failed");
}

void WebView2Host::on_unresponsive() {
    if (!options_.clock.now)
        return;
    const auto now = options_.clock.now();
    if (!unresponsive_since_ || now - unresponsive_last_ > UNRESPONSIVE_SPELL_GAP) {
        unresponsive_since_ = now;
        reloaded_unresponsive_ = false;
        log::get(log::APP)->warn("the page does not answer (kind render-process-unresponsive)");
    }
    unresponsive_last_ = now;
    if (reloaded_unresponsive_ || now - *unresponsive_since_ < UNRESPONSIVE_BEFORE_RELOAD)
        return;
    reloaded_unresponsive_ = true;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - *unresponsive_since_).count();
    reload("the page has not answered for " + std::to_string(seconds) +
           "s (kind render-process-unresponsive)");
}

void WebView2Host::reload(const std::string& why) {
    const HRESULT hr = web_view_ ? web_view_->Reload() : E_POINTER;
    if (FAILED(hr))
        log::get(log::APP)->error("{}; could not load the page again: {}", why, hresult_text(hr));
    else
        log::get(log::APP)->warn("{}; loading the page again", why);
}

void WebView2Host::focus() {
    if (!controller_)
        return;
    const HRESULT hr = controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    if (FAILED(hr))
        log::get(log::APP)->debug("could not move the focus into the page: {}", hresult_text(hr));
}

// The documentation asks for this so the page's pop-ups follow the window.
void WebView2Host::parent_moved() {
    if (controller_)
        controller_->NotifyParentWindowPositionChanged();
}

void WebView2Host::fit_to_parent() {
    if (!controller_ || !parent_)
        return;
    // Both sides count physical pixels (per-monitor DPI awareness), and the
    // web view follows the monitor's scale by itself.
    RECT client{};
    if (!::GetClientRect(parent_, &client))
        return;
    controller_->set_Bounds(tagRECT{client.left, client.top, client.right, client.bottom});
}

// The page receives every event while hidden too: a suspended web view is
// woken for the script and put back to sleep once no script is running.
void WebView2Host::run_script(const std::string& script) {
    if (!web_view_)
        return;
    if (!visible_) {
        if (auto suspend = web_view_.query<ICoreWebView2_3>())
            suspend->Resume();
    }
    const HRESULT hr = web_view_->ExecuteScript(win::to_wide(script).c_str(), script_done_.get());
    if (FAILED(hr)) {
        log::get(log::APP)->warn("could not run a page script: {}", hresult_text(hr));
        return;
    }
    ++scripts_running_;
}

void WebView2Host::on_script_done() {
    if (scripts_running_ > 0 && --scripts_running_ == 0 && !visible_)
        try_suspend();
}

void WebView2Host::try_suspend() {
    // Suspending before the first navigation completed would hold the page's
    // load up until the window is shown.
    if (!navigated_)
        return;
    if (auto suspend = web_view_ ? web_view_.query<ICoreWebView2_3>() : nullptr)
        suspend->TrySuspend(suspend_done_.get());
}

void WebView2Host::set_visible(bool visible) {
    visible_ = visible;
    apply_visibility();
}

// Hidden, the web view gives memory back: a low memory target and, once it is
// invisible, suspension; both where the runtime offers them.
void WebView2Host::apply_visibility() {
    if (!controller_ || !web_view_)
        return;
    controller_->set_IsVisible(visible_ ? TRUE : FALSE);
    if (auto memory = web_view_.query<ICoreWebView2_19>()) {
        memory->set_MemoryUsageTargetLevel(visible_ ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL
                                                    : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
    }
    // Showing the web view wakes it by itself.
    if (!visible_ && scripts_running_ == 0)
        try_suspend();
}

void WebView2Host::fail(const std::string& what, HRESULT hr, bool fatal) {
    const std::string text = what + ": " + hresult_text(hr);
    log::get(log::APP)->error("{}", text);
    if (events_.on_failed)
        events_.on_failed(ShellError{text}, fatal);
}

}  // namespace

ShellResult<std::unique_ptr<WebViewHost>> create_webview2_host(const WebViewHostOptions& options) {
    auto loader = WebView2Loader::load(options.program_folder);
    if (!loader) {
        return make_err(ShellError{loader.error().message +
                                   "; the Microsoft Edge WebView2 Runtime is needed, with the "
                                   "loader that comes with the program"});
    }
    LPWSTR version = nullptr;
    const HRESULT hr = (*loader)->available_version(nullptr, &version);
    const std::string installed = take_co_text(version);
    if (FAILED(hr) || installed.empty()) {
        std::string text = "the Microsoft Edge WebView2 Runtime is needed, and none is installed";
        if (FAILED(hr))
            text += " (" + hresult_text(hr) + ")";
        return make_err(ShellError{text});
    }
    log::get(log::APP)->info("WebView2 runtime {}", installed);
    return make_webview2_host(std::move(loader).value(), options);
}

std::unique_ptr<WebViewHost> make_webview2_host(std::shared_ptr<const WebView2Loader> loader,
                                                WebViewHostOptions options) {
    return std::make_unique<WebView2Host>(std::move(loader), std::move(options));
}

}  // namespace bfp::shell
