#include "webview2/fake_runtime.h"

#include <objbase.h>

#include <cstring>

namespace bfp::test {

namespace {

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

ULONG STDMETHODCALLTYPE add_ref(Fake* self) {
    return ++self->refs;
}

ULONG STDMETHODCALLTYPE release(Fake* self) {
    return --self->refs;
}

// Callers pass more arguments than this takes; the x64 convention leaves
// them to the caller.
HRESULT STDMETHODCALLTYPE not_implemented(Fake*) {
    return E_NOTIMPL;
}

}  // namespace

Fake::Fake() {
    for (void*& slot : slots)
        slot = reinterpret_cast<void*>(&not_implemented);
    slots[0] = reinterpret_cast<void*>(&query_interface);
    slots[1] = reinterpret_cast<void*>(&add_ref);
    slots[2] = reinterpret_cast<void*>(&release);
}

LPWSTR co_text(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

}  // namespace bfp::test
