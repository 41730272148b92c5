#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a second launch hands to the running instance, as bytes on the
// single-instance channel (a Unix socket on Linux, a named pipe on Windows):
// a 4-byte little-endian length, then the working folder and each argument,
// every one ended by a NUL byte. Arguments are UTF-8 text or raw bytes.
namespace bfp::shell {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

inline constexpr std::uint32_t MAX_HANDOVER_BYTES = 1 << 20;

std::string encode_handover(const Handover& handover);
// The payload length a 4-byte header announces.
std::uint32_t handover_length(const char header[4]);
// None when the bytes are not exactly one well-formed hand-over.
std::optional<Handover> decode_handover(std::string_view bytes);

}  // namespace bfp::shell
