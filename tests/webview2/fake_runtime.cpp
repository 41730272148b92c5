/*
 * Builds COM-shaped objects whose vtable slots are filled at run time. Each Fake starts with every
 * slot returning E_NOTIMPL except the three IUnknown entries, and FakeRuntime's constructor binds
 * the methods that the code under test calls to free functions recording into the runtime.
 * Environment, controller and script requests keep their completion handlers until the test calls
 * complete_environment or complete_controller. Handlers added through add_event are stored by
 * event number, and navigation_completed, process_failed, message, content_loading, navigate and
 * request build a FakeArgs and fire it at that event. The loader export reaches the runtime
 * through a global set by the most recently constructed FakeRuntime.
 */
#include "webview2/fake_runtime.h"

#include <objbase.h>

#include <cstring>

#include "platform/windows/wide_text.h"

namespace bfp::test {

using namespace webview2;

namespace {

// Answers IUnknown and each IID in answers with the same object pointer, counting a reference.
// Anything else writes null and returns E_NOINTERFACE. For example, web_view lists
// ICoreWebView2_3, so asking it for that interface succeeds.
HRESULT STDMETHODCALLTYPE query_interface(Fake* self, REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const GUID& iid : self->answers)
        known = known || IsEqualIID(riid, iid);
    *out = known ? self : nullptr;
    if (!known)
        return E_NOINTERFACE;
    ++self->refs;
    return S_OK;
}

// refs is only a counter, and reaching zero frees nothing.
ULONG STDMETHODCALLTYPE add_ref(Fake* self) {
    return ++self->refs;
}

// The returned count is what remove_event stores in left_after_removal.
ULONG STDMETHODCALLTYPE release(Fake* self) {
    return --self->refs;
}

// Callers pass more arguments than this takes; the x64 convention leaves
// them to the caller.
HRESULT STDMETHODCALLTYPE not_implemented(Fake*) {
    return E_NOTIMPL;
}

// The loader's export takes no object of the runtime; see
// create_environment_export.
FakeRuntime* export_runtime = nullptr;

// Valid only for the four Part members, whose runtime pointer the FakeRuntime constructor sets.
FakeRuntime& runtime_of(Fake* self) {
    return *static_cast<FakeRuntime::Part*>(self)->runtime;
}

// Counts every call and consumes one queued result per call. A failing result returns at once and
// keeps no handler, while a success or an empty queue records the call and holds the handler with
// an added reference. For example, the queue {E_FAIL, S_OK} makes the first call fail and lets the
// second proceed.
HRESULT WINAPI
create_environment(LPCWSTR, LPCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    FakeRuntime& rt = *export_runtime;
    ++rt.environment_calls;
    if (!rt.environment_results.empty()) {
        const HRESULT hr = rt.environment_results.front();
        rt.environment_results.pop_front();
        if (FAILED(hr))
            return hr;
    }
    // A null folder is recorded as an empty string.
    rt.user_data_folder = folder ? folder : L"";
    LPWSTR version = nullptr;
    // The version string comes from COM task memory, so it is copied and then freed.
    if (options && SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&version))) {
        rt.target_version = version;
        ::CoTaskMemFree(version);
    }
    done->AddRef();
    rt.environment_done = done;
    return S_OK;
}

// Like environment creation, this records the parent and holds the handler until
// complete_controller invokes it.
HRESULT STDMETHODCALLTYPE create_controller(
    Fake* self, INT_PTR parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    FakeRuntime& rt = runtime_of(self);
    rt.parent = parent;
    ++rt.controller_calls;
    done->AddRef();
    rt.controller_done = done;
    return S_OK;
}

// Reads 4096-byte chunks until Read fails or returns zero bytes, and a null stream gives an empty
// body.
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

// The response's reference count covers the pointer handed out, while responses keeps ownership so
// request() can compare the pointer the handler set. The reason phrase is ignored, and null
// headers become empty.
HRESULT STDMETHODCALLTYPE create_response(Fake* self, IStream* content, INT32 status, LPCWSTR,
                                          LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    auto response = std::make_unique<FakeResponse>();
    response->status = status;
    response->headers = win::narrow(headers ? headers : L"");
    response->body = read_stream(content);
    ++response->refs;
    *out = response->as<ICoreWebView2WebResourceResponse>();
    runtime_of(self).responses.push_back(std::move(response));
    return S_OK;
}

// Each call is appended, so the order of visibility changes stays visible.
HRESULT STDMETHODCALLTYPE set_visible(Fake* self, INT32 visible) {
    runtime_of(self).visible.push_back(visible);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_bounds(Fake* self, webview2::tagRECT bounds) {
    runtime_of(self).bounds = bounds;
    return S_OK;
}
// Hands out the runtime's single web view and counts the reference, as COM getters do.
HRESULT STDMETHODCALLTYPE get_web_view(Fake* self, ICoreWebView2** out) {
    FakeRuntime& rt = runtime_of(self);
    ++rt.web_view.refs;
    *out = rt.web_view.as<ICoreWebView2>();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE close_controller(Fake* self) {
    runtime_of(self).closed = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE get_settings(Fake* self, ICoreWebView2Settings** out) {
    FakeRuntime& rt = runtime_of(self);
    ++rt.settings.refs;
    *out = rt.settings.as<ICoreWebView2Settings>();
    return S_OK;
}
// The caller owns the returned copy and frees it with CoTaskMemFree.
HRESULT STDMETHODCALLTYPE get_source(Fake* self, LPWSTR* out) {
    *out = co_text(runtime_of(self).source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigate_to(Fake* self, LPCWSTR uri) {
    runtime_of(self).navigated = win::narrow(uri);
    return S_OK;
}
// Keeps one handler per event number, and a later add replaces the stored one. The token is 100
// plus the event number, so remove_event can tell which event a token belongs to.
template <int E>
HRESULT STDMETHODCALLTYPE add_event(Fake* self, IUnknown* handler, EventRegistrationToken* token) {
    handler->AddRef();
    runtime_of(self).handlers[E] = handler;
    token->value = 100 + E;
    return S_OK;
}
template <int E>
HRESULT STDMETHODCALLTYPE remove_event(Fake* self, EventRegistrationToken token) {
    FakeRuntime& rt = runtime_of(self);
    if (token.value != 100 + E || !rt.handlers.count(E))
        return E_INVALIDARG;
    rt.left_after_removal[E] = rt.handlers[E]->Release();
    rt.handlers.erase(E);
    return S_OK;
}
// Recorded as the URI, a space and the numeric value of the context.
HRESULT STDMETHODCALLTYPE add_filter(Fake* self, LPCWSTR uri,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    runtime_of(self).filter = win::narrow(uri) + " " + std::to_string(context);
    return S_OK;
}
// script_done[i] holds the handler for scripts[i], with a reference added.
HRESULT STDMETHODCALLTYPE execute_script(Fake* self, LPCWSTR script,
                                         ICoreWebView2ExecuteScriptCompletedHandler* done) {
    FakeRuntime& rt = runtime_of(self);
    rt.scripts.push_back(win::narrow(script));
    done->AddRef();
    rt.script_done.push_back(done);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE reload(Fake* self) {
    ++runtime_of(self).reloads;
    return S_OK;
}
// Only counts calls, and the completion handler is never kept or invoked.
HRESULT STDMETHODCALLTYPE try_suspend(Fake* self, ICoreWebView2TrySuspendCompletedHandler*) {
    ++runtime_of(self).suspends;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resume(Fake* self) {
    ++runtime_of(self).resumes;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_memory_level(Fake* self,
                                           COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
    runtime_of(self).memory_levels.push_back(level);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE move_focus(Fake* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    runtime_of(self).focus_moves.push_back(reason);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE parent_moved(Fake* self) {
    ++runtime_of(self).parent_moves;
    return S_OK;
}
// One recording setter per setting, named as the test reads them.
template <const char* Name>
HRESULT STDMETHODCALLTYPE set_setting(Fake* self, INT32 on) {
    // settings_set is keyed by the name the template was instantiated with.
    runtime_of(self).settings_set[Name] = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_dev_tools(Fake* self, INT32 on) {
    runtime_of(self).dev_tools = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_context_menus(Fake* self, INT32 on) {
    runtime_of(self).context_menus = on;
    return S_OK;
}

// Valid only for objects that are FakeArgs, not for runtime parts.
FakeArgs* args_of(Fake* self) {
    return static_cast<FakeArgs*>(self);
}
// The embedded request reads its URI from the FakeArgs that owns it.
HRESULT STDMETHODCALLTYPE request_uri(Fake* self, LPWSTR* out) {
    *out = co_text(static_cast<FakeArgs::Request*>(self)->owner->uri);
    return S_OK;
}

}  // namespace

// Any slot that is never bound returns E_NOTIMPL when called. Slots 0 to 2 are IUnknown's
// QueryInterface, AddRef and Release.
Fake::Fake() {
    for (void*& slot : slots)
        slot = reinterpret_cast<void*>(&not_implemented);
    slots[0] = reinterpret_cast<void*>(&query_interface);
    slots[1] = reinterpret_cast<void*>(&add_ref);
    slots[2] = reinterpret_cast<void*>(&release);
}

// Copies the text and its terminating null into COM task memory. For example, L"ab" takes three
// wide characters. The caller frees it with CoTaskMemFree.
LPWSTR co_text(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    std::memcpy(copy, text.c_str(), bytes);
    return copy;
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
    // When the message is not a string, returns E_INVALIDARG with a null output.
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
// Counts the reference handed out, and request() later expects it back to zero.
HRESULT STDMETHODCALLTYPE args_request(Fake* self, ICoreWebView2WebResourceRequest** out) {
    FakeArgs* args = args_of(self);
    ++args->request.refs;
    *out = args->request.as<ICoreWebView2WebResourceRequest>();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_set_response(Fake* self,
                                            ICoreWebView2WebResourceResponse* response) {
    // Stores the pointer without adding a reference.
    args_of(self)->response = response;
    return S_OK;
}

// Points the embedded request back at these arguments and binds the NavigationStarting getters and
// setter. The other events bind their own methods on top.
FakeArgs::FakeArgs() {
    request.owner = this;
    request.on(&ICoreWebView2WebResourceRequest::get_uri, &request_uri);
    on(&ICoreWebView2NavigationStartingEventArgs::get_uri, &args_uri);
    on(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated, &args_user);
    on(&ICoreWebView2NavigationStartingEventArgs::set_Cancel, &args_cancel);
}

std::unique_ptr<FakeArgs> make_args() {
    return std::make_unique<FakeArgs>();
}

// Sets each part's runtime pointer so runtime_of works, and makes this the runtime the loader
// export uses.
FakeRuntime::FakeRuntime() {
    for (Part* part : {&environment, &controller, &web_view, &settings})
        part->runtime = this;
    export_runtime = this;

    environment.on(&ICoreWebView2Environment::CreateCoreWebView2Controller, &create_controller);
    environment.on(&ICoreWebView2Environment::CreateWebResourceResponse, &create_response);
    Fake& c = controller;
    c.on(&ICoreWebView2Controller::set_IsVisible, &set_visible);
    c.on(&ICoreWebView2Controller::set_Bounds, &set_bounds);
    c.on(&ICoreWebView2Controller::get_CoreWebView2, &get_web_view);
    c.on(&ICoreWebView2Controller::Close, &close_controller);
    c.on(&ICoreWebView2Controller::MoveFocus, &move_focus);
    c.on(&ICoreWebView2Controller::NotifyParentWindowPositionChanged, &parent_moved);
    Fake& w = web_view;
    // Listing the newer interfaces lets QueryInterface reach TrySuspend, Resume and the memory
    // level setter.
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
    w.on(&ICoreWebView2::remove_FrameNavigationStarting, &remove_event<FRAME_NAVIGATION_STARTING>);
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
    Fake& st = settings;
    st.on(&ICoreWebView2Settings::set_AreDevToolsEnabled, &set_dev_tools);
    st.on(&ICoreWebView2Settings::set_AreDefaultContextMenusEnabled, &set_context_menus);
    // The settings object answers through Settings5 so the setters bound below can be reached.
    st.answers = {iid_of<ICoreWebView2Settings>, iid_of<ICoreWebView2Settings2>,
                  iid_of<ICoreWebView2Settings3>, iid_of<ICoreWebView2Settings4>,
                  iid_of<ICoreWebView2Settings5>};
    st.on(&ICoreWebView2Settings::set_IsStatusBarEnabled, &set_setting<STATUS_BAR>);
    st.on(&ICoreWebView2Settings::set_IsZoomControlEnabled, &set_setting<ZOOM_CONTROL>);
    st.on(&ICoreWebView2Settings3::set_AreBrowserAcceleratorKeysEnabled,
          &set_setting<ACCELERATOR_KEYS>);
    st.on(&ICoreWebView2Settings4::set_IsGeneralAutofillEnabled, &set_setting<AUTOFILL>);
    st.on(&ICoreWebView2Settings4::set_IsPasswordAutosaveEnabled, &set_setting<PASSWORD_AUTOSAVE>);
    st.on(&ICoreWebView2Settings5::set_IsPinchZoomEnabled, &set_setting<PINCH_ZOOM>);
}

// Clears the global only if a later runtime has not replaced it.
FakeRuntime::~FakeRuntime() {
    if (export_runtime == this)
        export_runtime = nullptr;
}

CreateCoreWebView2EnvironmentWithOptions_fn FakeRuntime::create_environment_export() {
    return &create_environment;
}

void FakeRuntime::complete_environment(HRESULT result) {
    // ASSERT_NE leaves this function if no environment request is pending.
    ASSERT_NE(environment_done, nullptr);
    // A success passes the environment, and a failure passes null.
    reinterpret_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(environment_done)
        ->Invoke(result, SUCCEEDED(result) ? environment.as<ICoreWebView2Environment>() : nullptr);
}

void FakeRuntime::complete_controller(HRESULT result) {
    ASSERT_NE(controller_done, nullptr);
    // A success passes the controller, and a failure passes null.
    reinterpret_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(controller_done)
        ->Invoke(result, SUCCEEDED(result) ? controller.as<ICoreWebView2Controller>() : nullptr);
}

void FakeRuntime::navigation_completed() {
    auto args = make_args();
    fire<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs>(
        NAVIGATION_COMPLETED, *args);
}

// A nonzero exit_code also makes the arguments answer ProcessFailedEventArgs2 with a reason and
// the exit code. With zero, asking for that interface gets E_NOINTERFACE.
void FakeRuntime::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, INT32 exit_code) {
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

void FakeRuntime::message(const std::wstring& from, const std::wstring& text) {
    auto args = make_args();
    args->on(&ICoreWebView2WebMessageReceivedEventArgs::get_Source, &args_uri);
    args->on(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString, &args_text);
    args->uri = from;
    args->text = text;
    fire<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
        MESSAGE, *args);
}

void FakeRuntime::content_loading(const std::wstring& document, INT32 error_page) {
    // Set before firing, so get_Source called inside the handler returns the new document.
    source = document;
    auto args = make_args();
    args->on(&ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage, &args_error_page);
    args->error_page = error_page;
    fire<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2ContentLoadingEventArgs>(
        CONTENT_LOADING, *args);
}

// Fires the caller's arguments, so the test can read cancelled or handled afterwards.
void FakeRuntime::navigate(FakeArgs& args) {
    fire<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
        NAVIGATION_STARTING, args);
}

// Expects the handler to create exactly one response, set it on the arguments and release the
// request. The returned reference points to an object owned by responses.
const FakeResponse& FakeRuntime::request(const std::string& url) {
    auto args = make_args();
    args->uri = win::to_wide(url);
    args->on(&ICoreWebView2WebResourceRequestedEventArgs::get_Request, &args_request);
    args->on(&ICoreWebView2WebResourceRequestedEventArgs::set_Response, &args_set_response);
    const std::size_t before = responses.size();
    fire<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebResourceRequestedEventArgs>(
        RESOURCE, *args);
    EXPECT_EQ(responses.size(), before + 1);
    EXPECT_EQ(static_cast<void*>(args->response), static_cast<void*>(responses.back().get()));
    EXPECT_EQ(args->request.held(), 0u) << "the request was not released";
    return *responses.back();
}

}  // namespace bfp::test
