#pragma once

#include <string>

namespace bfp {

// An operating-system error of a file step; display() is the system's
// message followed by " (os error {})".
struct OsError {
    int code = 0;
    std::string message;
    std::string display() const;
    bool operator==(const OsError&) const = default;
};

}  // namespace bfp
