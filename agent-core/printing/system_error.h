#pragma once

#include <cstdint>
#include <string>

namespace bfp {

// A Windows failure captured right after the failed call: a result code and
// the system's message text for it (empty when the system has none). The
// capture itself is platform code (platform/windows/); the text forms are not.
struct SystemError {
    std::uint32_t code = 0;
    std::string message;

    // The HRESULT form of a thread's last error value: a positive value is a
    // Win32 error (0x8007xxxx), anything else is already a result code.
    static std::uint32_t code_from_last_error(std::uint32_t last_error);

    // "Access is denied. (0x80070005)", or the code alone without a message.
    std::string display() const;
    // Error { code: HRESULT(0x80070005), message: "Access is denied." }
    std::string record() const;
    bool operator==(const SystemError&) const = default;
};

}  // namespace bfp
