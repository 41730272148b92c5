/*
 * Reads gethostname into a zeroed buffer, keeping the last byte back so the text stays terminated;
 * a failure gives empty text.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <array>

#include "util/utf8.h"

namespace bfp {

std::string host_name() {
    std::array<char, 256> buf{};
    if (::gethostname(buf.data(), buf.size() - 1) != 0)
        return {};
    return to_valid_utf8(std::string_view(buf.data()));
}

}  // namespace bfp
