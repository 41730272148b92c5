#pragma once

#include <string_view>

namespace bfp {

// Removes characters with the Unicode White_Space property from both ends of
// UTF-8 text. Bytes that are not valid UTF-8 count as non-blank.
std::string_view trim_white_space(std::string_view text);

}  // namespace bfp
