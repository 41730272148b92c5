#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace bfp::pdfium {

// A loaded shared library that hands out its exported functions; destroying
// it unloads the library. Implemented per OS in the printer backend folders.
class NativeLibrary {
  public:
    using Symbol = void (*)();

    virtual ~NativeLibrary() = default;
    // Null when the library does not export `name`.
    virtual Symbol symbol(const char* name) const = 0;
    // Where the library was loaded from, for messages.
    virtual std::string describe() const = 0;
};

// One way of loading the library: the loaded library, or why it failed.
using LibraryTry = std::function<Result<std::unique_ptr<NativeLibrary>, std::string>()>;

}  // namespace bfp::pdfium
