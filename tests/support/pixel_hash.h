#pragma once

#include <cstddef>
#include <cstdint>

namespace bfp::test {

// FNV-1a over bytes: tells two pictures apart, or shows them equal.
inline std::uint64_t pixel_hash(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

}  // namespace bfp::test
