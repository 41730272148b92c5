#include "util/os_error.h"

namespace bfp {

// For code 2 this gives "{message} (os error 2)".
std::string OsError::display() const {
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace bfp
