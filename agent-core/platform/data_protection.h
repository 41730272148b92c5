#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace bfp {

struct ProtectionError {
    // The operating system's error number, when the failure has one.
    int code = 0;
    std::string message;
};

// Per-user data protection for the fallback copy of the device token.
class DataProtection {
  public:
    virtual ~DataProtection() = default;
    virtual Result<std::vector<std::uint8_t>, ProtectionError> protect(
        const std::vector<std::uint8_t>& plain) = 0;
    virtual Result<std::vector<std::uint8_t>, ProtectionError> unprotect(
        const std::vector<std::uint8_t>& sealed) = 0;
};

// DPAPI for the current user on Windows; on Linux a secret box keyed by a
// per-user key file (mode 0600) in the user's data folder.
std::shared_ptr<DataProtection> platform_data_protection();

}  // namespace bfp
