/*
 * Implements DlNativeLibrary on dlopen, dlsym and dlclose.
 */
#include "platform/linux/native_library_dl.h"

#include <dlfcn.h>

namespace bfp {

Result<std::unique_ptr<NativeLibrary>, std::string> DlNativeLibrary::load(const std::string& path) {
    // RTLD_NOW resolves every symbol during loading, so unresolved ones fail here; RTLD_LOCAL
    // keeps the library's symbols out of later loads.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return make_err("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    return std::unique_ptr<NativeLibrary>(std::make_unique<DlNativeLibrary>(handle, path));
}

DlNativeLibrary::~DlNativeLibrary() {
    ::dlclose(handle_);
}

NativeLibrary::Symbol DlNativeLibrary::symbol(const char* name) const {
    // dlsym returns null for a missing name; the caller must cast the pointer to the real function
    // type.
    return reinterpret_cast<Symbol>(::dlsym(handle_, name));
}

}  // namespace bfp
