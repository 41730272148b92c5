#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "webview2/webview2.h"

// Owning types for the WebView2 host's COM objects: every interface pointer
// is held by a ComPtr from the moment a call hands it over, and the handler
// objects we give WebView2 count their references themselves.
namespace bfp::shell {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over one reference the caller already owns.
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Adds a reference of its own (for pointers WebView2 lends to a callback).
    static ComPtr retain(T* p) {
        if (p)
            p->AddRef();
        return adopt(p);
    }
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out-parameter: releases what is held and receives the new reference.
    T** put() {
        reset();
        return &p_;
    }

    // The same object as another of its interfaces, or null when it has none.
    template <class U>
    ComPtr<U> query() const {
        ComPtr<U> out;
        if (p_)
            p_->QueryInterface(webview2::iid_of<U>, reinterpret_cast<void**>(out.put()));
        return out;
    }

  private:
    T* p_ = nullptr;
};

// A text WebView2 allocated for us (CoTaskMemAlloc), freed when read.
std::string take_co_text(LPWSTR text);
// A copy of the text in memory the caller frees with CoTaskMemFree, as an
// out-parameter of an interface we implement must be.
HRESULT co_text_out(const std::wstring& text, LPWSTR* out);

namespace detail {

template <class Method>
struct invoke_traits;
template <class C, class... Args>
struct invoke_traits<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
    using function = std::function<HRESULT(Args...)>;
};

}  // namespace detail

// A handler object of one single-method WebView2 handler interface. WebView2
// holds references to it beyond the call that registered it, so its life is
// its reference count: the last Release deletes it.
template <class Interface,
          class Function = typename detail::invoke_traits<decltype(&Interface::Invoke)>::function>
class Handler;

template <class Interface, class R, class... Args>
class Handler<Interface, std::function<R(Args...)>> final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;

    static ComPtr<Interface> make(Function function) {
        // The one reference the ComPtr starts with; Release frees it.
        return ComPtr<Interface>::adopt(new Handler(std::move(function)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, webview2::iid_of<Interface>)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0)
            delete this;
        return left;
    }
    // No exception may cross back into WebView2.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    explicit Handler(Function function) : function_(std::move(function)) {}
    ~Handler() = default;

    std::atomic<ULONG> count_{1};
    Function function_;
};

template <class Interface, class F>
ComPtr<Interface> make_handler(F&& function) {
    return Handler<Interface>::make(std::forward<F>(function));
}

// The environment options we hand the loader: no extra browser arguments, the
// system's language, the runtime version Microsoft's own control asks for
// with these declarations, no single sign-on with the system account.
class EnvironmentOptions final : public webview2::ICoreWebView2EnvironmentOptions {
  public:
    static ComPtr<webview2::ICoreWebView2EnvironmentOptions> make();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* result) override;
    HRESULT STDMETHODCALLTYPE set_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* result) override;
    HRESULT STDMETHODCALLTYPE set_Language(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* result) override;
    HRESULT STDMETHODCALLTYPE set_TargetCompatibleBrowserVersion(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(INT32* result) override;
    HRESULT STDMETHODCALLTYPE set_AllowSingleSignOnUsingOSPrimaryAccount(INT32 allow) override;

  private:
    EnvironmentOptions() = default;
    ~EnvironmentOptions() = default;

    std::atomic<ULONG> count_{1};
    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_version_ = webview2::TARGET_BROWSER_VERSION;
    INT32 single_sign_on_ = FALSE;
};

}  // namespace bfp::shell
