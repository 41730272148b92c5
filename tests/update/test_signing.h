/*
 * Builds minisign public key and signature files with libsodium for the updater's tests, each
 * returned as base64 of the whole file text. TestKey holds a key pair and a random 8-byte id.
 * sign_file signs data with it, and SignOptions can pick the legacy form or forge the shown
 * comment or the key id after signing.
 */
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Minisign key pairs and signatures made in the test itself with libsodium, in
// the file formats of the minisign tool.
namespace bfp::updater::testing {

inline std::string to_base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL: 3 bytes need 4 characters plus 1, and the
    // resize below drops that NUL.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

struct TestKey {
    // Random and unrelated to the key pair; it only has to match between the key file and the
    // signatures.
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    static TestKey make() {
        // libsodium must be set up before randombytes_buf and key generation; without it nothing
        // can be signed, so the test aborts.
        if (sodium_init() < 0)
            std::abort();
        TestKey k;
        randombytes_buf(k.key_id.data(), k.key_id.size());
        crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
        return k;
    }

    std::string bytes_of_id() const {
        return std::string(reinterpret_cast<const char*>(key_id.data()), 8);
    }

    // base64 of the whole public-key file.
    std::string public_key_file() const {
        // Two algorithm bytes, the 8-byte id and the 32-byte key make 42 bytes, base64 encoded on
        // the key line; the whole file is then encoded again.
        std::string raw =
            "Ed" + bytes_of_id() +
            std::string(reinterpret_cast<const char*>(public_key.data()), public_key.size());
        return to_base64("untrusted comment: minisign public key\n" + to_base64(raw) + "\n");
    }

    std::string sign_raw(std::string_view message) const {
        // A detached Ed25519 signature of crypto_sign_BYTES, 64 bytes.
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key.data());
        return sig;
    }
};

struct SignOptions {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:setup.exe";
    // Changes after signing, to make broken signatures.
    std::string shown_trusted_comment;  // empty: as signed
    std::string key_id_override;        // empty: the key's id
};

// base64 of the whole signature file for data.
inline std::string sign_file(const TestKey& key, std::string_view data, const SignOptions& o = {}) {
    std::string signed_part(data);
    if (o.prehashed) {
        // crypto_generichash_BYTES_MAX gives a 64-byte hash, which is what the prehashed form
        // signs.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        signed_part = std::string(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    const std::string sig = key.sign_raw(signed_part);
    // The global signature covers the file signature followed by the trusted comment as signed,
    // not the shown one, so a changed comment fails only this check.
    const std::string global = key.sign_raw(sig + o.trusted_comment);
    const std::string id = o.key_id_override.empty() ? key.bytes_of_id() : o.key_id_override;
    // Overrides apply after signing, so a forged id still carries the real key's signature.
    const std::string line = to_base64(std::string(o.prehashed ? "ED" : "Ed") + id + sig);
    const std::string comment =
        o.shown_trusted_comment.empty() ? o.trusted_comment : o.shown_trusted_comment;
    return to_base64("untrusted comment: signature from minisign secret key\n" + line +
                     "\ntrusted comment: " + comment + "\n" + to_base64(global) + "\n");
}

}  // namespace bfp::updater::testing
