#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bfp {

// UTF-8 → UTF-16. Invalid UTF-8 sequences become U+FFFD; a zero character is
// passed through like any other.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 → UTF-8, failing on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);

// UTF-16 → UTF-8 with each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lenient(std::u16string_view text);

}  // namespace bfp
