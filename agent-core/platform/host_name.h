#pragma once

#include <string>

namespace bfp {

// The computer's host name, read anew on every call; invalid text is
// replaced with U+FFFD.
std::string host_name();

}  // namespace bfp
