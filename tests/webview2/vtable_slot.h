#pragma once

#include <cstddef>
#include <cstring>

namespace bfp::test {

// g++ (mingw-w64 too) keeps a pointer to a virtual member function as one
// plus the function's byte offset in the vtable (the Itanium C++ ABI).
template <class Method>
std::ptrdiff_t vtable_slot(Method method) {
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adjust;
    };
    static_assert(sizeof(Method) == sizeof(Raw));
    Raw raw;
    std::memcpy(&raw, &method, sizeof raw);
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace bfp::test
