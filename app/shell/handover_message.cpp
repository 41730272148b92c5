/*
 * Packs a working folder and launch arguments into the hand-over byte format, and unpacks it again
 * with strict checks.
 */
#include "shell/handover_message.h"

namespace bfp::shell {

std::string encode_handover(const Handover& handover) {
    // The working folder always comes first, even when it is empty, so every payload is non-empty
    // and ends with a NUL.
    std::string payload = handover.cwd;
    payload.push_back('\0');
    for (const std::string& a : handover.args) {
        payload += a;
        payload.push_back('\0');
    }
    auto n = static_cast<std::uint32_t>(payload.size());
    std::string out(4, '\0');
    // The length is written little-endian; for example, 300 (0x12C) becomes the bytes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out + payload;
}

std::uint32_t handover_length(const char header[4]) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    return n;
}

std::optional<Handover> decode_handover(std::string_view bytes) {
    if (bytes.size() < 4)
        return std::nullopt;
    std::string_view payload = bytes.substr(4);
    // The length must match exactly, so trailing bytes are rejected. Because the payload must end
    // in a NUL, every find in the loop below finds one.
    if (payload.size() != handover_length(bytes.data()) || payload.empty() ||
        payload.back() != '\0') {
        return std::nullopt;
    }
    Handover h;
    bool first = true;
    // For example, "/tmp\0--show\0" gives cwd "/tmp" and args ["--show"], while "\0\0" gives an
    // empty cwd and one empty argument. An argument containing a NUL comes back split in two.
    for (std::size_t start = 0; start < payload.size();) {
        std::size_t end = payload.find('\0', start);
        std::string part(payload.substr(start, end - start));
        if (first) {
            h.cwd = std::move(part);
            first = false;
        } else {
            h.args.push_back(std::move(part));
        }
        start = end + 1;
    }
    return h;
}

}  // namespace bfp::shell
