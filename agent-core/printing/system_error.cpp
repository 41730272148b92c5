/*
 * Maps a thread's last error value to a result code and builds the display and record texts, with
 * the code always shown as eight uppercase hex digits.
 */
#include "printing/system_error.h"

#include <cstdio>

#include "util/debug_quote.h"

namespace bfp {
namespace {

std::string hex_code(std::uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
    return buffer;
}

}  // namespace

std::uint32_t SystemError::code_from_last_error(std::uint32_t last_error) {
    // Reading the value as signed splits the cases: 5 becomes 0x80070005, while 0 and values with
    // the top bit set come back unchanged.
    if (static_cast<std::int32_t>(last_error) > 0)
        return 0x80070000u | (last_error & 0xFFFFu);
    return last_error;
}

std::string SystemError::display() const {
    if (message.empty())
        return hex_code(code);
    return message + " (" + hex_code(code) + ")";
}

std::string SystemError::record() const {
    return "Error { code: HRESULT(" + hex_code(code) + "), message: " + debug_quoted(message) + " }";
}

}  // namespace bfp
