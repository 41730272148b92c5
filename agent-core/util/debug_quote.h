#pragma once

#include <string>
#include <string_view>

namespace bfp {

// The text in double quotation marks with backslash escapes for quotation
// marks, backslashes and control characters, as error records show it:
//   a"b  →  "a\"b"      tab  →  "\t"      0x01  →  "\u{1}"
std::string debug_quoted(std::string_view text);

}  // namespace bfp
