#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <map>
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

}  // namespace bfp::test
