#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace bfp::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    // "ED": Ed25519 over the BLAKE2b-512 hash of the file; "Ed": over the file itself.
    bool prehashed = true;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    // Ed25519 over signature || trusted_comment.
    std::array<std::uint8_t, 64> global_signature{};
};

// Both take the base64 text of the whole minisign file (comment lines included).
Result<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_file);
Result<MinisignSignature, std::string> parse_signature(std::string_view base64_file);

// The file's signature and the trusted comment's, both by key.
Result<void, std::string> verify_minisign(std::string_view data, const MinisignPublicKey& key,
                                          const MinisignSignature& signature);

// parse_public_key, parse_signature, verify_minisign in one.
Result<void, std::string> verify_release(std::string_view data, std::string_view public_key_base64,
                                         std::string_view signature_base64);

// Upper-case hex of a key id as minisign prints it (little-endian number).
std::string key_id_text(const KeyId& id);

}  // namespace bfp::updater
