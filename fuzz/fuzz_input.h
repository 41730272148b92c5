#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// What every harness shares: the input as text, and a failed property as a
// crash that libFuzzer saves.
namespace bfp::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// Splits "first\nrest" at the first line feed; no line feed: all of it is first.
struct TwoParts {
    std::string_view first;
    std::string_view rest;
};
inline TwoParts split_line(std::string_view input) {
    const auto at = input.find('\n');
    if (at == std::string_view::npos)
        return {input, {}};
    return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace bfp::fuzz
