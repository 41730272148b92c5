#pragma once

#include <string>

namespace bfp {

// A loaded shared library that hands out its exported functions; destroying
// it unloads the library. Loaded per OS: platform/windows/native_library_win.h
// (LoadLibraryExW), platform/linux/native_library_dl.h (dlopen).
class NativeLibrary {
  public:
    using Symbol = void (*)();

    virtual ~NativeLibrary() = default;
    // Null when the library does not export `name`.
    virtual Symbol symbol(const char* name) const = 0;
    // Where the library was loaded from, for messages.
    virtual std::string describe() const = 0;
};

}  // namespace bfp
