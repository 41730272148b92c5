#include "printing/system_error.h"

#include <cstdio>

namespace bfp {
namespace {

std::string hex_code(std::uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
    return buffer;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", u);
                    out += buffer;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::uint32_t SystemError::code_from_last_error(std::uint32_t last_error) {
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
    return "Error { code: HRESULT(" + hex_code(code) + "), message: " + quoted(message) + " }";
}

}  // namespace bfp
