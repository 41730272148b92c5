#include "shell/win32/webview2_host.h"

#include <objbase.h>
#include <shlwapi.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

#ifdef NDEBUG
constexpr INT32 DEVELOPER_FEATURES = FALSE;
#else
constexpr INT32 DEVELOPER_FEATURES = TRUE;
#endif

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
    return path_in_origin(url, WEBVIEW2_UI_ORIGIN);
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

  private:
    struct Registration {
        EventRegistrationToken token;
        HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken);
    };

    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    HRESULT set_up_web_view();
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void apply_visibility();
    void try_suspend();
    void on_script_done();
    void report_external(const std::string& url, bool user_initiated);
    void fail(const std::string& what, HRESULT hr);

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

    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](INT32 result, ICoreWebView2Environment* environment) -> HRESULT {
            auto self = weak.lock();
            return self ? (*self)->on_environment(result, environment) : S_OK;
        });
    auto options = EnvironmentOptions::make();
    const std::wstring folder = options_.user_data_folder.wstring();
    hr = loader_->create_environment(nullptr, folder.c_str(), options.get(), created.get());
    if (FAILED(hr))
        return make_err(ShellError{"cannot create the WebView2 environment: " + hresult_text(hr)});
    return {};
}

HRESULT WebView2Host::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        fail("cannot create the WebView2 environment", FAILED(result) ? result : E_POINTER);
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
        fail("cannot create the web view", hr);
    return S_OK;
}

HRESULT WebView2Host::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        fail("cannot create the web view", FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    HRESULT hr = controller_->get_CoreWebView2(web_view_.put());
    if (SUCCEEDED(hr) && !web_view_)
        hr = E_POINTER;
    if (SUCCEEDED(hr))
        hr = set_up_web_view();
    if (FAILED(hr))
        fail("cannot set up the web view", hr);
    return S_OK;
}

HRESULT WebView2Host::set_up_web_view() {
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT hr = web_view_->get_Settings(settings.put());
    if (FAILED(hr) || !settings)
        return FAILED(hr) ? hr : E_POINTER;
    if (FAILED(hr = settings->set_AreDevToolsEnabled(DEVELOPER_FEATURES)) ||
        FAILED(hr = settings->set_AreDefaultContextMenusEnabled(DEVELOPER_FEATURES))) {
        return hr;
    }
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
    if (ui_path(url) && events_.on_page_loaded)
        events_.on_page_loaded();
    return S_OK;
}

HRESULT WebView2Host::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        fail("the WebView2 browser process ended", E_FAIL);
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
               kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        // The page comes back with its state through get_state.
        log::get(log::APP)->warn("the page's process failed; loading the page again");
        web_view_->Reload();
    } else {
        log::get(log::APP)->warn("a WebView2 helper process failed (kind {})",
                                 static_cast<int>(kind));
    }
    return S_OK;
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

void WebView2Host::fail(const std::string& what, HRESULT hr) {
    const std::string text = what + ": " + hresult_text(hr);
    log::get(log::APP)->error("{}", text);
    if (events_.on_failed)
        events_.on_failed(ShellError{text});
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
