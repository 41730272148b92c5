/*
 * Deleters that tie Windows kernel handles, registry keys and LocalAlloc memory to
 * std::unique_ptr.
 */
#pragma once

#include <windows.h>

#include <memory>

namespace bfp::shell {

// Owning types for the shell's kernel and window-manager handles.
struct HandleCloser {
    void operator()(HANDLE h) const {
        // Both null and INVALID_HANDLE_VALUE mean no handle, since APIs differ in which one
        // signals failure.
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using unique_handle = std::unique_ptr<void, HandleCloser>;

inline unique_handle make_handle(HANDLE h) {
    return unique_handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using unique_hkey = std::unique_ptr<HKEY__, KeyCloser>;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};
template <class T>
using unique_local = std::unique_ptr<T, LocalFreer>;

}  // namespace bfp::shell
