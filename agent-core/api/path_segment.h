#pragma once

#include <string>
#include <string_view>

namespace bfp {

// Text as one path segment of an address, changed only where it would change
// the address's structure: "/", "?", "#", "%" and every byte a segment may not
// hold are percent-encoded, and so are the dots of a whole "." or ".."
// segment. ":", "@" and the sub-delimiters stay, so a server matching paths
// literally sees the id it sent.
//   "acc-x:colon"  -> "acc-x:colon"
//   "a/b?c#d%e f"  -> "a%2Fb%3Fc%23d%25e%20f"
//   ".."           -> "%2E%2E"
std::string path_segment(std::string_view text);

}  // namespace bfp
