#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace bfp::testing {

// A case's text as a test name can carry it: printable ASCII kept, every other
// byte as \xNN.
inline std::string printable(std::string_view text) {
    if (text.empty())
        return "(empty)";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace bfp::testing
