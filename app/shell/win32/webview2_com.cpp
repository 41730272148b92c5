/*
 * Handles text that crosses the COM boundary in CoTaskMem memory and implements the environment
 * options object. take_co_text narrows and frees a text that WebView2 returns. co_text_out copies
 * one of our strings into memory the caller frees. EnvironmentOptions starts with one reference,
 * counts them atomically and deletes itself on the last Release. Its getters and setters only
 * store and hand out option values.
 */
#include "shell/win32/webview2_com.h"

#include <objbase.h>

#include <cstring>

#include "platform/windows/wide_text.h"

namespace bfp::shell {

using namespace webview2;

std::string take_co_text(LPWSTR text) {
    // A null pointer gives an empty string and nothing to free; otherwise the text is narrowed
    // before it is freed, because narrow still reads it.
    if (!text)
        return {};
    std::string narrow = win::narrow(text);
    ::CoTaskMemFree(text);
    return narrow;
}

HRESULT co_text_out(const std::wstring& text, LPWSTR* out) {
    if (!out)
        return E_POINTER;
    // The size includes the terminating null: a 3-character text copies 4 wchar_t, which is 8
    // bytes on Windows.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    *out = copy;
    // *out is already set, so on failure the caller receives null along with E_OUTOFMEMORY.
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    return S_OK;
}

ComPtr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::make() {
    // The one reference the ComPtr starts with; Release frees it.
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    // The loader also asks for interfaces we do not offer; "no" is the answer.
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, iid_of<ICoreWebView2EnvironmentOptions>)) {
        *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        // The caller owns the reference added here and releases it.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG EnvironmentOptions::Release() {
    // The count is read into a local, so the return stays valid after delete this; nothing else
    // may touch members once the count reaches zero.
    const ULONG left = --count_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* result) {
    return co_text_out(arguments_, result);
}
HRESULT EnvironmentOptions::set_AdditionalBrowserArguments(LPCWSTR value) {
    // A null value is stored as an empty text, which the getter later hands out as an empty
    // string, not as null.
    arguments_ = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* result) {
    return co_text_out(language_, result);
}
HRESULT EnvironmentOptions::set_Language(LPCWSTR value) {
    language_ = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* result) {
    return co_text_out(target_version_, result);
}
HRESULT EnvironmentOptions::set_TargetCompatibleBrowserVersion(LPCWSTR value) {
    target_version_ = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(INT32* result) {
    if (!result)
        return E_POINTER;
    *result = single_sign_on_;
    return S_OK;
}
HRESULT EnvironmentOptions::set_AllowSingleSignOnUsingOSPrimaryAccount(INT32 allow) {
    single_sign_on_ = allow;
    return S_OK;
}

}  // namespace bfp::shell
