#include <gtest/gtest.h>

#include <objbase.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "shell/embedded_files.h"
#include "shell/embedded_ui.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/webview2_host_factory.h"
#include "shell/win32/win32_web_view_recovery.h"
#include "webview2/fake_runtime.h"

// The WebView2 host driven through the generated declarations by a fake
// runtime: what it asks of WebView2, what it tells the shell, and that it
// gives back every reference it took.
namespace {

using namespace bfp::shell;
using namespace bfp::webview2;
using bfp::test::co_text;
using bfp::test::Fake;
using namespace std::chrono_literals;

constexpr HRESULT FOLDER_IN_USE = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // 0x8007139F
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);    // 0x80070002

enum Event {
    NAVIGATION_STARTING,
    FRAME_NAVIGATION_STARTING,
    NEW_WINDOW,
    RESOURCE,
    MESSAGE,
    CONTENT_LOADING,
    PROCESS_FAILED,
    NAVIGATION_COMPLETED,
    EVENT_COUNT
};

struct Response : Fake {
    int status = 0;
    std::string headers;
    std::string body;
};

// Everything the fakes saw; one per test.
struct Runtime {
    Fake environment, controller, web_view, settings;
    std::vector<std::unique_ptr<Response>> responses;

    IUnknown* environment_done = nullptr;
    // What the loader's export answers at once, call by call (then S_OK).
    std::deque<HRESULT> environment_results;
    int environment_calls = 0, controller_calls = 0;
    std::map<std::string, INT32> settings_set;
    std::vector<int> focus_moves;
    int parent_moves = 0;
    IUnknown* controller_done = nullptr;
    std::wstring user_data_folder;
    std::wstring target_version;
    INT_PTR parent = 0;
    std::map<int, IUnknown*> handlers;
    std::map<int, ULONG> left_after_removal;
    std::vector<IUnknown*> script_done;
    std::vector<std::string> scripts;
    std::vector<INT32> visible;
    std::vector<int> memory_levels;
    bfp::webview2::tagRECT bounds{};
    INT32 dev_tools = -1, context_menus = -1;
    std::string filter, navigated;
    std::wstring source = L"https://app.bramblefield.invalid/index.html";
    int suspends = 0, resumes = 0, reloads = 0;
    bool closed = false;
    IUnknown* response_set = nullptr;
};

Runtime* rt = nullptr;

// The loader's export and the fakes' methods.
HRESULT WINAPI
create_environment(LPCWSTR, LPCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    ++rt->environment_calls;
    if (!rt->environment_results.empty()) {
        const HRESULT hr = rt->environment_results.front();
        rt->environment_results.pop_front();
        if (FAILED(hr))
            return hr;
    }
    rt->user_data_folder = folder ? folder : L"";
    LPWSTR version = nullptr;
    if (options && SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&version))) {
        rt->target_version = version;
        ::CoTaskMemFree(version);
    }
    done->AddRef();
    rt->environment_done = done;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE create_controller(
    Fake*, INT_PTR parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    rt->parent = parent;
    ++rt->controller_calls;
    done->AddRef();
    rt->controller_done = done;
    return S_OK;
}

std::string read_stream(IStream* stream) {
    std::string bytes;
    if (!stream)
        return bytes;
    char buffer[4096];
    ULONG n = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &n)) && n > 0)
        bytes.append(buffer, n);
    return bytes;
}

HRESULT STDMETHODCALLTYPE create_response(Fake*, IStream* content, INT32 status, LPCWSTR,
                                          LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    auto response = std::make_unique<Response>();
    response->status = status;
    response->headers = bfp::win::narrow(headers ? headers : L"");
    response->body = read_stream(content);
    ++response->refs;
    *out = response->as<ICoreWebView2WebResourceResponse>();
    rt->responses.push_back(std::move(response));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE set_visible(Fake*, INT32 visible) {
    rt->visible.push_back(visible);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_bounds(Fake*, bfp::webview2::tagRECT bounds) {
    rt->bounds = bounds;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE get_web_view(Fake*, ICoreWebView2** out) {
    ++rt->web_view.refs;
    *out = rt->web_view.as<ICoreWebView2>();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE close_controller(Fake*) {
    rt->closed = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE get_settings(Fake*, ICoreWebView2Settings** out) {
    ++rt->settings.refs;
    *out = rt->settings.as<ICoreWebView2Settings>();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE get_source(Fake*, LPWSTR* out) {
    *out = co_text(rt->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigate_to(Fake*, LPCWSTR uri) {
    rt->navigated = bfp::win::narrow(uri);
    return S_OK;
}
template <int E>
HRESULT STDMETHODCALLTYPE add_event(Fake*, IUnknown* handler, EventRegistrationToken* token) {
    handler->AddRef();
    rt->handlers[E] = handler;
    token->value = 100 + E;
    return S_OK;
}
template <int E>
HRESULT STDMETHODCALLTYPE remove_event(Fake*, EventRegistrationToken token) {
    if (token.value != 100 + E || !rt->handlers.count(E))
        return E_INVALIDARG;
    rt->left_after_removal[E] = rt->handlers[E]->Release();
    rt->handlers.erase(E);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_filter(Fake*, LPCWSTR uri,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    rt->filter = bfp::win::narrow(uri) + " " + std::to_string(context);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE execute_script(Fake*, LPCWSTR script,
                                         ICoreWebView2ExecuteScriptCompletedHandler* done) {
    rt->scripts.push_back(bfp::win::narrow(script));
    done->AddRef();
    rt->script_done.push_back(done);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE reload(Fake*) {
    ++rt->reloads;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE try_suspend(Fake*, ICoreWebView2TrySuspendCompletedHandler*) {
    ++rt->suspends;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resume(Fake*) {
    ++rt->resumes;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_memory_level(Fake*, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
    rt->memory_levels.push_back(level);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE move_focus(Fake*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    rt->focus_moves.push_back(reason);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE parent_moved(Fake*) {
    ++rt->parent_moves;
    return S_OK;
}
// One recording setter per setting, named as the test reads them.
template <const char* Name>
HRESULT STDMETHODCALLTYPE set_setting(Fake*, INT32 on) {
    rt->settings_set[Name] = on;
    return S_OK;
}
constexpr char STATUS_BAR[] = "status bar", ZOOM_CONTROL[] = "zoom control",
               ACCELERATOR_KEYS[] = "accelerator keys", AUTOFILL[] = "autofill",
               PASSWORD_AUTOSAVE[] = "password autosave", PINCH_ZOOM[] = "pinch zoom";
HRESULT STDMETHODCALLTYPE set_dev_tools(Fake*, INT32 on) {
    rt->dev_tools = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_context_menus(Fake*, INT32 on) {
    rt->context_menus = on;
    return S_OK;
}

// Event arguments: one fake per event, with what it answers.
struct Args : Fake {
    std::wstring uri, text;
    INT32 user = TRUE, error_page = FALSE;
    INT32 cancelled = FALSE, handled = FALSE;
    bool text_is_string = true;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    INT32 exit_code = 0;
    Fake request;
    IUnknown* response = nullptr;
};
Args* args_of(Fake* self) {
    return static_cast<Args*>(self);
}
HRESULT STDMETHODCALLTYPE args_uri(Fake* self, LPWSTR* out) {
    *out = co_text(args_of(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_user(Fake* self, INT32* out) {
    *out = args_of(self)->user;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_cancel(Fake* self, INT32 cancel) {
    args_of(self)->cancelled = cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_handled(Fake* self, INT32 handled) {
    args_of(self)->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_error_page(Fake* self, INT32* out) {
    *out = args_of(self)->error_page;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_text(Fake* self, LPWSTR* out) {
    if (!args_of(self)->text_is_string) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    *out = co_text(args_of(self)->text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_kind(Fake* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    *out = args_of(self)->kind;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_reason(Fake* self, COREWEBVIEW2_PROCESS_FAILED_REASON* out) {
    *out = args_of(self)->reason;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_exit_code(Fake* self, INT32* out) {
    *out = args_of(self)->exit_code;
    return S_OK;
}
// The request's uri is the one of the Args it belongs to.
HRESULT STDMETHODCALLTYPE args_request(Fake* self, ICoreWebView2WebResourceRequest** out) {
    Args* args = args_of(self);
    ++args->request.refs;
    *out = args->request.as<ICoreWebView2WebResourceRequest>();
    return S_OK;
}
Args* request_owner = nullptr;
HRESULT STDMETHODCALLTYPE request_uri(Fake*, LPWSTR* out) {
    *out = co_text(request_owner->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_set_response(Fake* self,
                                            ICoreWebView2WebResourceResponse* response) {
    args_of(self)->response = response;
    return S_OK;
}

std::unique_ptr<Args> make_args() {
    auto a = std::make_unique<Args>();
    a->on(&ICoreWebView2NavigationStartingEventArgs::get_uri, &args_uri);
    a->on(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated, &args_user);
    a->on(&ICoreWebView2NavigationStartingEventArgs::set_Cancel, &args_cancel);
    return a;
}

class WebView2HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = std::make_unique<Runtime>();
        rt = runtime_.get();
        timers_.clear();
        messages_.clear();
        links_.clear();
        failures_.clear();
        fatal_.clear();
        lost_.clear();
        created_ = 0;
        runtime_->environment.on(&ICoreWebView2Environment::CreateCoreWebView2Controller,
                                 &create_controller);
        runtime_->environment.on(&ICoreWebView2Environment::CreateWebResourceResponse,
                                 &create_response);
        Fake& c = runtime_->controller;
        c.on(&ICoreWebView2Controller::set_IsVisible, &set_visible);
        c.on(&ICoreWebView2Controller::set_Bounds, &set_bounds);
        c.on(&ICoreWebView2Controller::get_CoreWebView2, &get_web_view);
        c.on(&ICoreWebView2Controller::Close, &close_controller);
        c.on(&ICoreWebView2Controller::MoveFocus, &move_focus);
        c.on(&ICoreWebView2Controller::NotifyParentWindowPositionChanged, &parent_moved);
        Fake& w = runtime_->web_view;
        w.answers = {iid_of<ICoreWebView2>, iid_of<ICoreWebView2_3>, iid_of<ICoreWebView2_19>};
        w.on(&ICoreWebView2::get_Settings, &get_settings);
        w.on(&ICoreWebView2::get_Source, &get_source);
        w.on(&ICoreWebView2::Navigate, &navigate_to);
        w.on(&ICoreWebView2::Reload, &reload);
        w.on(&ICoreWebView2::ExecuteScript, &execute_script);
        w.on(&ICoreWebView2::AddWebResourceRequestedFilter, &add_filter);
        w.on(&ICoreWebView2::add_NavigationStarting, &add_event<NAVIGATION_STARTING>);
        w.on(&ICoreWebView2::remove_NavigationStarting, &remove_event<NAVIGATION_STARTING>);
        w.on(&ICoreWebView2::add_FrameNavigationStarting, &add_event<FRAME_NAVIGATION_STARTING>);
        w.on(&ICoreWebView2::remove_FrameNavigationStarting,
             &remove_event<FRAME_NAVIGATION_STARTING>);
        w.on(&ICoreWebView2::add_NewWindowRequested, &add_event<NEW_WINDOW>);
        w.on(&ICoreWebView2::remove_NewWindowRequested, &remove_event<NEW_WINDOW>);
        w.on(&ICoreWebView2::add_WebResourceRequested, &add_event<RESOURCE>);
        w.on(&ICoreWebView2::remove_WebResourceRequested, &remove_event<RESOURCE>);
        w.on(&ICoreWebView2::add_WebMessageReceived, &add_event<MESSAGE>);
        w.on(&ICoreWebView2::remove_WebMessageReceived, &remove_event<MESSAGE>);
        w.on(&ICoreWebView2::add_ContentLoading, &add_event<CONTENT_LOADING>);
        w.on(&ICoreWebView2::remove_ContentLoading, &remove_event<CONTENT_LOADING>);
        w.on(&ICoreWebView2::add_ProcessFailed, &add_event<PROCESS_FAILED>);
        w.on(&ICoreWebView2::remove_ProcessFailed, &remove_event<PROCESS_FAILED>);
        w.on(&ICoreWebView2::add_NavigationCompleted, &add_event<NAVIGATION_COMPLETED>);
        w.on(&ICoreWebView2::remove_NavigationCompleted, &remove_event<NAVIGATION_COMPLETED>);
        w.on(&ICoreWebView2_3::TrySuspend, &try_suspend);
        w.on(&ICoreWebView2_3::Resume, &resume);
        w.on(&ICoreWebView2_19::set_MemoryUsageTargetLevel, &set_memory_level);
        runtime_->settings.on(&ICoreWebView2Settings::set_AreDevToolsEnabled, &set_dev_tools);
        Fake& st = runtime_->settings;
        st.on(&ICoreWebView2Settings::set_AreDefaultContextMenusEnabled, &set_context_menus);
        st.answers = {iid_of<ICoreWebView2Settings>, iid_of<ICoreWebView2Settings2>,
                      iid_of<ICoreWebView2Settings3>, iid_of<ICoreWebView2Settings4>,
                      iid_of<ICoreWebView2Settings5>};
        st.on(&ICoreWebView2Settings::set_IsStatusBarEnabled, &set_setting<STATUS_BAR>);
        st.on(&ICoreWebView2Settings::set_IsZoomControlEnabled, &set_setting<ZOOM_CONTROL>);
        st.on(&ICoreWebView2Settings3::set_AreBrowserAcceleratorKeysEnabled,
              &set_setting<ACCELERATOR_KEYS>);
        st.on(&ICoreWebView2Settings4::set_IsGeneralAutofillEnabled, &set_setting<AUTOFILL>);
        st.on(&ICoreWebView2Settings4::set_IsPasswordAutosaveEnabled,
              &set_setting<PASSWORD_AUTOSAVE>);
        st.on(&ICoreWebView2Settings5::set_IsPinchZoomEnabled, &set_setting<PINCH_ZOOM>);

        auto loader = std::make_shared<WebView2Loader>();
        loader->create_environment = &create_environment;
        loader_ = loader;
        WebViewHostOptions& options = options_;
        options.user_data_folder = L"C:\\users\\me\\AppData\\Roaming\\app\\WebView2";
        options.clock.now = [this] { return now_; };
        options.clock.after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            auto slot = std::make_shared<UiTimer::Slot>();
            timers_.push_back({now_ + delay, std::move(fn), slot});
            return UiTimer(slot);
        };
        host_ = make_webview2_host(loader, options);
    }
    void TearDown() override {
        host_.reset();
        rt = nullptr;
    }

    // Time passes; the timers due by then run, in order.
    void advance(std::chrono::milliseconds by) {
        now_ += by;
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->slot->armed && it->due <= now_ &&
                    (due == timers_.end() || it->due < due->due))
                    due = it;
            }
            if (due == timers_.end())
                return;
            auto fn = std::move(due->fn);
            due->slot->armed = false;
            timers_.erase(due);
            fn();
        }
    }
    // How long until the next timer is due; none: -1 s.
    std::chrono::milliseconds next_wait() const {
        std::optional<std::chrono::steady_clock::time_point> first;
        for (const auto& t : timers_) {
            if (t.slot->armed && (!first || t.due < *first))
                first = t.due;
        }
        return first ? std::chrono::duration_cast<std::chrono::milliseconds>(*first - now_) : -1s;
    }
    std::size_t pending_timers() const {
        std::size_t n = 0;
        for (const auto& t : timers_)
            n += t.slot->armed ? 1 : 0;
        return n;
    }

    WebViewEvents recording_events() {
        WebViewEvents events;
        events.on_message = [this](std::string source, std::string text) {
            messages_.push_back(source + " " + text);
            asked_in_.push_back(loads_);
        };
        events.on_external_link = [this](std::string url) { links_.push_back(url); };
        events.on_page_loaded = [this] { ++loads_; };
        events.on_failed = [this](ShellError e, bool fatal) {
            failures_.push_back(e.message);
            fatal_.push_back(fatal);
        };
        events.on_created = [this] { ++created_; };
        events.on_lost = [this](ShellError e) { lost_.push_back(e.message); };
        return events;
    }
    // The runtime's answers to the environment and the controller requests.
    void complete_environment(HRESULT result) {
        ASSERT_NE(runtime_->environment_done, nullptr);
        reinterpret_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(
            runtime_->environment_done)
            ->Invoke(result, SUCCEEDED(result)
                                 ? runtime_->environment.as<ICoreWebView2Environment>()
                                 : nullptr);
    }
    void complete_controller(HRESULT result) {
        ASSERT_NE(runtime_->controller_done, nullptr);
        reinterpret_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(
            runtime_->controller_done)
            ->Invoke(result, SUCCEEDED(result) ? runtime_->controller.as<ICoreWebView2Controller>()
                                               : nullptr);
    }

    // create(), then the runtime completes the environment and the controller.
    void start() {
        auto created = host_->create(::GetDesktopWindow(), recording_events());
        ASSERT_TRUE(created) << created.error().message;
        complete_environment(S_OK);
        complete_controller(S_OK);
    }
    void navigation_completed() {
        auto args = make_args();
        fire<ICoreWebView2NavigationCompletedEventHandler,
             ICoreWebView2NavigationCompletedEventArgs>(NAVIGATION_COMPLETED, *args);
    }
    // With the reason and exit code of a runtime that tells them, when given.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, INT32 exit_code = 0) {
        auto args = make_args();
        args->on(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind, &args_kind);
        args->kind = kind;
        if (exit_code != 0) {
            args->answers = {iid_of<ICoreWebView2ProcessFailedEventArgs>,
                             iid_of<ICoreWebView2ProcessFailedEventArgs2>};
            args->on(&ICoreWebView2ProcessFailedEventArgs2::get_reason, &args_reason);
            args->on(&ICoreWebView2ProcessFailedEventArgs2::get_ExitCode, &args_exit_code);
            args->exit_code = exit_code;
        }
        fire<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>(
            PROCESS_FAILED, *args);
    }

    template <class Handler, class ArgsInterface>
    void fire(Event e, Args& args) {
        ASSERT_TRUE(runtime_->handlers.count(e));
        reinterpret_cast<Handler*>(runtime_->handlers[e])
            ->Invoke(runtime_->web_view.as<ICoreWebView2>(), args.as<ArgsInterface>());
    }
    void message(const std::wstring& source, const std::wstring& text) {
        auto args = make_args();
        args->on(&ICoreWebView2WebMessageReceivedEventArgs::get_Source, &args_uri);
        args->on(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString, &args_text);
        args->uri = source;
        args->text = text;
        fire<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
            MESSAGE, *args);
    }
    // A new document of `source` starts loading.
    void content_loading(const std::wstring& source, INT32 error_page = FALSE) {
        runtime_->source = source;
        auto args = make_args();
        args->on(&ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage, &args_error_page);
        args->error_page = error_page;
        fire<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2ContentLoadingEventArgs>(
            CONTENT_LOADING, *args);
    }
    // The Win32 shell's rule: an answer goes to the page only while no
    // document has started since its command came.
    void answer(std::size_t command, const std::string& script) {
        if (asked_in_.at(command) == loads_)
            host_->run_script(script);
    }
    void navigate(Args& args) {
        fire<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
            NAVIGATION_STARTING, args);
    }
    const Response& request(const std::string& url) {
        auto args = make_args();
        args->uri = bfp::win::to_wide(url);
        args->request.on(&ICoreWebView2WebResourceRequest::get_uri, &request_uri);
        args->on(&ICoreWebView2WebResourceRequestedEventArgs::get_Request, &args_request);
        args->on(&ICoreWebView2WebResourceRequestedEventArgs::set_Response, &args_set_response);
        request_owner = args.get();
        const std::size_t before = runtime_->responses.size();
        fire<ICoreWebView2WebResourceRequestedEventHandler,
             ICoreWebView2WebResourceRequestedEventArgs>(RESOURCE, *args);
        EXPECT_EQ(runtime_->responses.size(), before + 1);
        EXPECT_EQ(static_cast<void*>(args->response),
                  static_cast<void*>(runtime_->responses.back().get()));
        EXPECT_EQ(args->request.held(), 0u) << "the request was not released";
        return *runtime_->responses.back();
    }

    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
        std::shared_ptr<UiTimer::Slot> slot;
    };

    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<const WebView2Loader> loader_;
    WebViewHostOptions options_;
    std::unique_ptr<WebViewHost> host_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<Timer> timers_;
    std::vector<std::string> messages_, links_, failures_, lost_;
    std::vector<bool> fatal_;
    int created_ = 0;
    int loads_ = 0;
    // For each message, the page loads reported before it.
    std::vector<int> asked_in_;
};

TEST_F(WebView2HostTest, LoadsTheEmbeddedPageHiddenWithoutDeveloperFeatures) {
    start();
    EXPECT_EQ(runtime_->user_data_folder, L"C:\\users\\me\\AppData\\Roaming\\app\\WebView2");
    EXPECT_EQ(runtime_->target_version, TARGET_BROWSER_VERSION);
    EXPECT_EQ(runtime_->parent, reinterpret_cast<INT_PTR>(::GetDesktopWindow()));
#ifdef NDEBUG
    const INT32 developer = FALSE;  // a release build
#else
    const INT32 developer = TRUE;
#endif
    EXPECT_EQ(runtime_->dev_tools, developer);
    EXPECT_EQ(runtime_->context_menus, developer);
    EXPECT_EQ(runtime_->handlers.size(), static_cast<std::size_t>(EVENT_COUNT));
    EXPECT_EQ(runtime_->filter, "https://app.bramblefield.invalid/* 0");  // every kind
    EXPECT_EQ(runtime_->navigated, "https://app.bramblefield.invalid/index.html");
    EXPECT_EQ(runtime_->visible, std::vector<INT32>{FALSE});
    EXPECT_EQ(runtime_->memory_levels,
              std::vector<int>{COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW});
    EXPECT_EQ(created_, 1);
    // Hidden, it is suspended once its page has loaded, not before.
    EXPECT_EQ(runtime_->suspends, 0);
    navigation_completed();
    EXPECT_EQ(runtime_->suspends, 1);
    navigation_completed();
    EXPECT_EQ(runtime_->suspends, 1);
    RECT client{};
    ASSERT_TRUE(::GetClientRect(::GetDesktopWindow(), &client));
    EXPECT_EQ(runtime_->bounds.right, client.right);
    EXPECT_EQ(runtime_->bounds.bottom, client.bottom);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(WebView2HostTest, ServesThePageFilesWithThePolicyAndNothingElse) {
    start();
    const Response& page = request("https://app.bramblefield.invalid/index.html");
    EXPECT_EQ(page.status, 200);
    const EmbeddedFile* index = find_embedded_file(ui_files(), "index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(page.body, std::string(index->bytes.begin(), index->bytes.end()));
    EXPECT_NE(
        page.headers.find("Content-Security-Policy: " + std::string(UI_CONTENT_SECURITY_POLICY)),
        std::string::npos);
    EXPECT_EQ(request("https://app.bramblefield.invalid/nothing.js").status, 404);
    EXPECT_EQ(request("https://app.bramblefield.invalid.example/index.html").status, 404);
}

TEST_F(WebView2HostTest, RefusesNavigationElsewhereAndPassesOnOnlyWhatTheUserFollowed) {
    start();
    struct Case {
        std::wstring uri;
        INT32 user;
        bool cancelled;
        bool reported;
    };
    const Case cases[] = {
        {L"https://app.bramblefield.invalid/index.html", TRUE, false, false},
        {L"https://shop.example/admin", TRUE, true, true},
        {L"https://shop.example/redirected", FALSE, true, false},
        {L"file:///C:/Windows/win.ini", TRUE, true, true},  // the shell opens only http(s)
    };
    for (const Case& c : cases) {
        links_.clear();
        auto args = make_args();
        args->uri = c.uri;
        args->user = c.user;
        navigate(*args);
        const std::string uri = bfp::win::narrow(c.uri);
        EXPECT_EQ(args->cancelled != FALSE, c.cancelled) << uri;
        EXPECT_EQ(links_.size(), c.reported ? 1u : 0u) << uri;
        if (c.reported && !links_.empty()) {
            EXPECT_EQ(links_[0], uri);
        }
    }
}

TEST_F(WebView2HostTest, OpensNoNewWindow) {
    start();
    auto args = make_args();
    args->on(&ICoreWebView2NewWindowRequestedEventArgs::get_uri, &args_uri);
    args->on(&ICoreWebView2NewWindowRequestedEventArgs::set_Handled, &args_handled);
    args->on(&ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated, &args_user);
    args->uri = L"https://docs.example/help";
    fire<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs>(
        NEW_WINDOW, *args);
    EXPECT_EQ(args->handled, TRUE);
    EXPECT_EQ(links_, std::vector<std::string>{"https://docs.example/help"});
}

TEST_F(WebView2HostTest, HandsOnTextMessagesWithTheirDocument) {
    start();
    auto args = make_args();
    args->on(&ICoreWebView2WebMessageReceivedEventArgs::get_Source, &args_uri);
    args->on(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString, &args_text);
    args->uri = L"https://app.bramblefield.invalid/index.html";
    args->text = L"{\"id\":1,\"cmd\":\"get_state\"}";
    fire<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
        MESSAGE, *args);
    args->text_is_string = false;
    fire<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
        MESSAGE, *args);
    EXPECT_EQ(messages_,
              std::vector<std::string>{
                  "https://app.bramblefield.invalid/index.html {\"id\":1,\"cmd\":\"get_state\"}"});
}

TEST_F(WebView2HostTest, ReportsANewDocumentOnlyOfThePageAndNotAnErrorPage) {
    start();
    struct Case {
        std::wstring source;
        INT32 error_page;
        int loads;
    };
    const Case cases[] = {
        {L"https://app.bramblefield.invalid/index.html", FALSE, 1},
        {L"https://app.bramblefield.invalid/index.html", TRUE, 0},
        {L"https://shop.example/index.html", FALSE, 0},
        {L"about:blank", FALSE, 0},
    };
    for (const Case& c : cases) {
        loads_ = 0;
        content_loading(c.source, c.error_page);
        EXPECT_EQ(loads_, c.loads) << bfp::win::narrow(c.source) << " error page " << c.error_page;
    }
}

// A document's scripts send their first command before its navigation
// completes, so the new document is reported when its content starts loading:
// its commands are answered, and an answer meant for the document before it
// is not delivered to it.
TEST_F(WebView2HostTest, AnswersTheNewDocumentsCommandsAndDropsThoseOfTheDocumentBefore) {
    start();
    const std::wstring page = L"https://app.bramblefield.invalid/index.html";
    content_loading(page);
    message(page, L"{\"id\":1,\"cmd\":\"get_state\"}");
    // The page is loaded again (a lost page process, say) before it is answered.
    auto again = make_args();
    again->uri = page;
    navigate(*again);
    ASSERT_EQ(again->cancelled, FALSE);
    content_loading(page);
    message(page, L"{\"id\":1,\"cmd\":\"get_state\"}");
    ASSERT_EQ(messages_.size(), 2u);

    answer(0, "window.__bfp.reply(1, \"first document\")");
    answer(1, "window.__bfp.reply(1, \"second document\")");
    EXPECT_EQ(runtime_->scripts,
              std::vector<std::string>{"window.__bfp.reply(1, \"second document\")"});
}

TEST_F(WebView2HostTest, WakesAHiddenPageForEachScriptAndLightensItAgain) {
    start();
    navigation_completed();
    host_->run_script("window.__bfp.emit(\"agent-state\", {})");
    EXPECT_EQ(runtime_->resumes, 1);
    ASSERT_EQ(runtime_->scripts.size(), 1u);
    EXPECT_EQ(runtime_->suspends, 1);
    reinterpret_cast<ICoreWebView2ExecuteScriptCompletedHandler*>(runtime_->script_done[0])
        ->Invoke(S_OK, L"null");
    EXPECT_EQ(runtime_->suspends, 2);

    host_->set_visible(true);
    EXPECT_EQ(runtime_->visible.back(), TRUE);
    EXPECT_EQ(runtime_->memory_levels.back(), COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    host_->run_script("1");
    EXPECT_EQ(runtime_->resumes, 1);
    EXPECT_EQ(runtime_->suspends, 2);
}

TEST_F(WebView2HostTest, ALostBrowserIsReportedAsLostAndTheControllerClosedWithTheHost) {
    start();
    process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, -1073741819);
    ASSERT_EQ(lost_.size(), 1u);
    EXPECT_NE(lost_[0].find("browser-process-exited, reason crashed, exit code -1073741819"),
              std::string::npos)
        << lost_[0];
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(runtime_->reloads, 0);
    // The shell drops the host: what is left of the controller is closed.
    host_.reset();
    EXPECT_TRUE(runtime_->closed);
    EXPECT_EQ(runtime_->controller.held(), 0u);
}

// A page whose process fails on every load is loaded again at most once a
// minute, whether or not a document of it loaded in between.
TEST_F(WebView2HostTest, ALostPageIsLoadedAgainAtMostOnceAMinute) {
    start();
    const auto exited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    const std::wstring page = L"https://app.bramblefield.invalid/index.html";
    process_failed(exited, 5);
    EXPECT_EQ(runtime_->reloads, 1);
    content_loading(page);
    advance(1s);
    process_failed(exited);  // a second later: waits for its minute
    EXPECT_EQ(runtime_->reloads, 1);
    EXPECT_EQ(next_wait(), 59s);
    advance(30s);
    process_failed(exited);  // one reload waiting is enough
    EXPECT_EQ(pending_timers(), 1u);
    advance(29s);
    EXPECT_EQ(runtime_->reloads, 2);
    content_loading(page);
    advance(1s);
    process_failed(exited);
    EXPECT_EQ(runtime_->reloads, 2);
    advance(59s);
    EXPECT_EQ(runtime_->reloads, 3);
    // Long after the last one, a failure is answered at once.
    advance(5min);
    process_failed(exited);
    EXPECT_EQ(runtime_->reloads, 4);
    // Helper processes come back by themselves.
    process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    EXPECT_EQ(runtime_->reloads, 4);
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_TRUE(failures_.empty());
    EXPECT_TRUE(lost_.empty());
}

// The event repeats every few seconds while the page does not answer.
TEST_F(WebView2HostTest, AnUnresponsivePageIsLoadedAgainOncePerSpellAfterTenSeconds) {
    start();
    struct Report {
        std::chrono::seconds after;  // since the previous report
        int reloads;
    };
    const Report reports[] = {
        {0s, 0},  {5s, 0}, {5s, 1},  // ten seconds into the spell
        {5s, 1},  {5s, 1},           // the same spell
        {40s, 1}, {9s, 1}, {1s, 2},  // a quiet gap, then a new spell
    };
    for (const Report& r : reports) {
        advance(r.after);
        process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        EXPECT_EQ(runtime_->reloads, r.reloads)
            << std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
    }
    EXPECT_TRUE(lost_.empty());
}

// The host does not try again itself: the shell starts over from a new
// environment. Only "no runtime" and "folder in use with other options" are
// fatal.
TEST_F(WebView2HostTest, EveryCreationFailureIsReportedAndOnlyTwoAreFatal) {
    enum Where { LOADER, ENVIRONMENT, CONTROLLER };
    struct Case {
        const char* name;
        HRESULT result;
        Where where;
        const char* code;
        bool fatal;
    };
    const Case cases[] = {
        {"failed", E_FAIL, ENVIRONMENT, "0x80004005", false},
        {"access denied from the loader", E_ACCESSDENIED, LOADER, "0x80070005", false},
        {"controller failed", E_FAIL, CONTROLLER, "0x80004005", false},
        {"cut short", E_ABORT, CONTROLLER, "0x80004004", false},
        {"runtime updated away", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), CONTROLLER,
         "0x80070003", false},
        {"no runtime", NO_RUNTIME, ENVIRONMENT, "0x80070002", true},
        {"folder in use", FOLDER_IN_USE, ENVIRONMENT, "0x8007139F", true},
        {"folder in use by the controller", FOLDER_IN_USE, CONTROLLER, "0x8007139F", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.where == LOADER)
            runtime_->environment_results = {c.result};
        ASSERT_TRUE(host_->create(::GetDesktopWindow(), recording_events()));
        if (c.where == ENVIRONMENT)
            complete_environment(c.result);
        if (c.where == CONTROLLER) {
            complete_environment(S_OK);
            complete_controller(c.result);
        }
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_NE(failures_[0].find(c.code), std::string::npos) << failures_[0];
        EXPECT_EQ(fatal_[0], c.fatal);
        EXPECT_EQ(created_, 0);
        EXPECT_EQ(pending_timers(), 0u);
        EXPECT_EQ(runtime_->environment_calls, 1);
        host_.reset();
        EXPECT_EQ(runtime_->environment.held(), 0u);
        if (runtime_->environment_done)
            runtime_->environment_done->Release();
        if (runtime_->controller_done)
            runtime_->controller_done->Release();
    }
}

TEST_F(WebView2HostTest, CreationCutShortAfterTheWindowWasDestroyedEndsQuietly) {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(host_->create(window, recording_events()));
    complete_environment(S_OK);
    ::DestroyWindow(window);
    complete_controller(E_ABORT);
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(created_, 0);
    EXPECT_EQ(pending_timers(), 0u);
}

// What the shell does with those reports, over the fake runtime: every try
// starts from a new environment, and a browser that dies a second after each
// creation is made again later and later, not at once forever.
TEST_F(WebView2HostTest, ABrowserThatDiesSoonAfterEachCreationIsMadeAgainLaterAndLater) {
    std::optional<std::string> lost;
    WebViewRecovery recovery(options_.clock, [&]() -> ShellResult<void> {
        host_ = make_webview2_host(loader_, options_);
        auto events = recording_events();
        events.on_created = [&] {
            ++created_;
            recovery.created();
        };
        events.on_lost = [&](ShellError e) { lost = e.message; };
        return host_->create(::GetDesktopWindow(), std::move(events));
    });
    host_.reset();
    recovery.released();
    recovery.try_now();
    // The first creation fails; the next one, a second later, from a new environment.
    complete_environment(E_FAIL);
    ASSERT_EQ(failures_.size(), 1u);
    host_.reset();
    recovery.failed(failures_[0]);
    EXPECT_EQ(next_wait(), 1s);
    advance(1s);
    EXPECT_EQ(runtime_->environment_calls, 2);

    const std::chrono::seconds waits[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s};
    for (const auto wait : waits) {
        SCOPED_TRACE(wait.count());
        const int calls = runtime_->environment_calls;
        complete_environment(S_OK);
        complete_controller(S_OK);
        advance(1s);
        process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        ASSERT_TRUE(lost);
        host_.reset();  // as the shell does, outside the host's own callback
        recovery.lost(*lost);
        lost.reset();
        EXPECT_EQ(runtime_->environment_calls, calls);
        EXPECT_EQ(next_wait(), wait);
        advance(wait);
        EXPECT_EQ(runtime_->environment_calls, calls + 1);
    }
    // A view that lived its minute and then died is made again at once.
    complete_environment(S_OK);
    complete_controller(S_OK);
    advance(WebViewRecovery::MUST_LIVE);
    process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    ASSERT_TRUE(lost);
    const int calls = runtime_->environment_calls;
    host_.reset();
    recovery.lost(*lost);
    EXPECT_EQ(runtime_->environment_calls, calls + 1);
    EXPECT_EQ(recovery.failures(), 0);
    EXPECT_EQ(pending_timers(), 0u);
    recovery.stop();
    host_.reset();
}

TEST_F(WebView2HostTest, NoRuntimeFromTheLoaderFailsCreationAtOnce) {
    runtime_->environment_results = {NO_RUNTIME};
    auto created = host_->create(::GetDesktopWindow(), recording_events());
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message.find("0x80070002"), std::string::npos)
        << created.error().message;
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_EQ(runtime_->environment_calls, 1);
}

TEST_F(WebView2HostTest, MovesTheFocusIntoThePageWhenCreatedShownAndWhenAsked) {
    start();  // hidden
    EXPECT_TRUE(runtime_->focus_moves.empty());
    host_->focus();
    EXPECT_EQ(runtime_->focus_moves, std::vector<int>{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
    host_->parent_moved();
    EXPECT_EQ(runtime_->parent_moves, 1);

    TearDown();
    SetUp();
    host_->set_visible(true);  // shown before the controller came
    start();
    EXPECT_EQ(runtime_->focus_moves, std::vector<int>{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
}

TEST_F(WebView2HostTest, ShowsAPageNotABrowser) {
#ifdef NDEBUG
    const INT32 developer = FALSE;  // a release build
#else
    const INT32 developer = TRUE;
#endif
    start();
    const std::map<std::string, INT32> expected{
        {STATUS_BAR, FALSE}, {ZOOM_CONTROL, FALSE}, {ACCELERATOR_KEYS, developer},
        {AUTOFILL, FALSE},   {PINCH_ZOOM, FALSE},   {PASSWORD_AUTOSAVE, FALSE},
    };
    EXPECT_EQ(runtime_->settings_set, expected);
    EXPECT_EQ(runtime_->settings.held(), 0u);

    // A runtime without the later settings interfaces still gets the rest.
    TearDown();
    SetUp();
    runtime_->settings.answers = {iid_of<ICoreWebView2Settings>};
    start();
    const std::map<std::string, INT32> base_only{{STATUS_BAR, FALSE}, {ZOOM_CONTROL, FALSE}};
    EXPECT_EQ(runtime_->settings_set, base_only);
    EXPECT_EQ(created_, 1);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(WebView2HostTest, GivesBackEveryReferenceAndClosesTheController) {
    start();
    request("https://app.bramblefield.invalid/app.js");
    host_->run_script("1");
    reinterpret_cast<ICoreWebView2ExecuteScriptCompletedHandler*>(runtime_->script_done[0])
        ->Invoke(S_OK, L"null");
    host_.reset();

    EXPECT_TRUE(runtime_->closed);
    EXPECT_TRUE(runtime_->handlers.empty()) << "an event handler was not removed";
    for (const auto& [event, left] : runtime_->left_after_removal)
        EXPECT_EQ(left, 0u) << "the host kept a reference to the handler of event " << event;
    EXPECT_EQ(runtime_->environment.held(), 0u);
    EXPECT_EQ(runtime_->controller.held(), 0u);
    EXPECT_EQ(runtime_->web_view.held(), 0u);
    EXPECT_EQ(runtime_->settings.held(), 0u);
    for (const auto& r : runtime_->responses)
        EXPECT_EQ(r->held(), 0u);
    // The completion handlers WebView2 still holds are the only references left.
    EXPECT_EQ(runtime_->environment_done->Release(), 0u);
    EXPECT_EQ(runtime_->controller_done->Release(), 0u);
    EXPECT_EQ(runtime_->script_done[0]->Release(), 0u);
}

}  // namespace
