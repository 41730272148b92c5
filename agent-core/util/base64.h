#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bfp {

// Standard base64 (RFC 4648 alphabet, "=" padding): libsodium's codec where
// the core links it, else base64_own.cpp.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Only the canonical form decodes: padded to a multiple of four, no blanks,
// unused bits of the last character zero. Anything else gives none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace bfp
