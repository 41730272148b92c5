#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webview2/vtable_slot.h"
#include "webview2/webview2.h"

// A stand-in for the WebView2 runtime's objects, for driving the host
// without one: each fake is a COM object whose vtable is filled at run time,
// slot by slot, from the generated declarations (any other slot answers
// E_NOTIMPL). Fakes are owned by the test and never freed by Release, so a
// test can see every reference the host leaves behind.
namespace bfp::test {

struct Fake {
    Fake();
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    // Where a COM caller finds the vtable: the first word of the object.
    void* const* vtable = slots;
    void* slots[160];
    std::atomic<ULONG> refs{1};
    // Interfaces answered by QueryInterface besides IUnknown (the fakes keep
    // one vtable for an interface and those it extends).
    std::vector<GUID> answers;

    template <class Method, class Function>
    void on(Method method, Function* function) {
        slots[vtable_slot(method)] = reinterpret_cast<void*>(function);
    }
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(this);
    }
    // References besides the test's own.
    ULONG held() const { return refs.load() - 1; }
};

// A text handed out the way WebView2 hands out texts (CoTaskMemAlloc).
LPWSTR co_text(const std::wstring& text);

// The web view's events, by which the runtime keeps the host's handlers.
enum WebViewEvent {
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

// The settings the runtime records by name (FakeRuntime::settings_set).
inline constexpr char STATUS_BAR[] = "status bar", ZOOM_CONTROL[] = "zoom control",
                      ACCELERATOR_KEYS[] = "accelerator keys", AUTOFILL[] = "autofill",
                      PASSWORD_AUTOSAVE[] = "password autosave", PINCH_ZOOM[] = "pinch zoom";

// A response the host made for a page request.
struct FakeResponse : Fake {
    int status = 0;
    std::string headers;
    std::string body;
};

// Event arguments: one fake per event, with what it answers. Made answering
// the navigation-starting getters; a test puts the answers its event needs in
// the other slots (args_uri and the rest below).
struct FakeArgs : Fake {
    FakeArgs();

    // The resource request of these arguments: its uri is theirs.
    struct Request : Fake {
        FakeArgs* owner = nullptr;
    };

    std::wstring uri, text;
    INT32 user = TRUE, error_page = FALSE;
    INT32 cancelled = FALSE, handled = FALSE;
    bool text_is_string = true;
    webview2::COREWEBVIEW2_PROCESS_FAILED_KIND kind =
        webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    webview2::COREWEBVIEW2_PROCESS_FAILED_REASON reason =
        webview2::COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    INT32 exit_code = 0;
    Request request;
    IUnknown* response = nullptr;
};

HRESULT STDMETHODCALLTYPE args_uri(Fake* self, LPWSTR* out);
HRESULT STDMETHODCALLTYPE args_user(Fake* self, INT32* out);
HRESULT STDMETHODCALLTYPE args_cancel(Fake* self, INT32 cancel);
HRESULT STDMETHODCALLTYPE args_handled(Fake* self, INT32 handled);
HRESULT STDMETHODCALLTYPE args_error_page(Fake* self, INT32* out);
HRESULT STDMETHODCALLTYPE args_text(Fake* self, LPWSTR* out);
HRESULT STDMETHODCALLTYPE args_kind(Fake* self, webview2::COREWEBVIEW2_PROCESS_FAILED_KIND* out);
HRESULT STDMETHODCALLTYPE args_reason(Fake* self,
                                      webview2::COREWEBVIEW2_PROCESS_FAILED_REASON* out);
HRESULT STDMETHODCALLTYPE args_exit_code(Fake* self, INT32* out);
HRESULT STDMETHODCALLTYPE args_request(Fake* self, webview2::ICoreWebView2WebResourceRequest** out);
HRESULT STDMETHODCALLTYPE args_set_response(Fake* self,
                                            webview2::ICoreWebView2WebResourceResponse* response);

std::unique_ptr<FakeArgs> make_args();

// One runtime: the loader's export, the environment, the controller, the web
// view and its settings, recording what the host asked of each, and the
// runtime's side of every exchange (completions, events, requests).
class FakeRuntime {
  public:
    // One object of the runtime; it finds its runtime through itself.
    struct Part : Fake {
        FakeRuntime* runtime = nullptr;
    };

    FakeRuntime();
    ~FakeRuntime();
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    // The loader's export. It has no object to find its runtime through, so
    // it answers for the runtime made last that is still alive.
    static webview2::CreateCoreWebView2EnvironmentWithOptions_fn create_environment_export();

    // The runtime's answers to the environment and the controller requests.
    void complete_environment(HRESULT result);
    void complete_controller(HRESULT result);

    template <class Handler, class ArgsInterface>
    void fire(WebViewEvent e, FakeArgs& args);
    void navigation_completed();
    // With the reason and exit code of a runtime that tells them, when given.
    void process_failed(webview2::COREWEBVIEW2_PROCESS_FAILED_KIND kind, INT32 exit_code = 0);
    void message(const std::wstring& from, const std::wstring& text);
    // A new document of `source` starts loading.
    void content_loading(const std::wstring& document, INT32 error_page = FALSE);
    void navigate(FakeArgs& args);
    // The host's response to a page request of `url`.
    const FakeResponse& request(const std::string& url);

    Part environment, controller, web_view, settings;
    std::vector<std::unique_ptr<FakeResponse>> responses;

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
    webview2::tagRECT bounds{};
    INT32 dev_tools = -1, context_menus = -1;
    std::string filter, navigated;
    std::wstring source = L"https://app.bramblefield.invalid/index.html";
    int suspends = 0, resumes = 0, reloads = 0;
    bool closed = false;
};

template <class Handler, class ArgsInterface>
void FakeRuntime::fire(WebViewEvent e, FakeArgs& args) {
    auto handler = handlers.find(e);
    if (handler == handlers.end()) {
        ADD_FAILURE() << "no handler for event " << e;
        return;
    }
    reinterpret_cast<Handler*>(handler->second)
        ->Invoke(web_view.as<webview2::ICoreWebView2>(), args.as<ArgsInterface>());
}

}  // namespace bfp::test
