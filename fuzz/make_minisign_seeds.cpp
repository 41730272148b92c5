// Writes the seed corpus of the minisign harness: signature files made with
// the harness's fixed key, in its input form (length, signature, payload).
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "update/test_signing.h"

using bfp::updater::testing::SignOptions;
using bfp::updater::testing::TestKey;

namespace {

// Seed bytes 1 to 32 give the same Ed25519 key pair on every run. This is the key that
// minisign_fuzzer rebuilds, so the seeds it reads can verify there.
TestKey fixed_key() {
    // Every libsodium call needs sodium_init to succeed first; without it no corpus can be made.
    if (sodium_init() < 0)
        std::abort();
    TestKey key;
    std::memcpy(key.key_id.data(), "BFPFUZZ!", 8);
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i)
        seed[i] = static_cast<unsigned char>(i + 1);
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed);
    return key;
}

// The harness input form: the signature length as two little-endian bytes, then the signature,
// then the payload. For example, a 300-byte signature starts with 0x2C 0x01.
void write(const std::string& folder, const std::string& name, const std::string& signature,
           const std::string& payload) {
    std::string input;
    input.push_back(static_cast<char>(signature.size() & 0xFF));
    input.push_back(static_cast<char>(signature.size() >> 8));
    input += signature + payload;
    std::ofstream(folder + "/" + name, std::ios::binary) << input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bfp_fuzz_minisign_seeds FOLDER\n";
        // Exit status 2 is a usage error.
        return 2;
    }
    const std::string folder = argv[1];
    const TestKey key = fixed_key();
    const std::string release = "MZ\x90\x00 a release file";
    // Each file covers one case: the default prehashed signature, a legacy signature that is not
    // prehashed, a changed shown trusted comment, an overridden key id, the public key file, and
    // an empty payload.
    write(folder, "prehashed", bfp::updater::testing::sign_file(key, release), release);
    SignOptions legacy;
    legacy.prehashed = false;
    write(folder, "legacy", bfp::updater::testing::sign_file(key, release, legacy), release);
    SignOptions shown;
    shown.shown_trusted_comment = "timestamp:1800000000\tfile:setup.exe";
    write(folder, "changed-comment", bfp::updater::testing::sign_file(key, release, shown),
          release);
    SignOptions other;
    other.key_id_override = "OTHERKEY";
    write(folder, "other-key-id", bfp::updater::testing::sign_file(key, release, other), release);
    // The public key file goes in the signature slot so that parse_public_key also starts from
    // well-formed input.
    write(folder, "public-key", key.public_key_file(), "");
    write(folder, "empty-payload", bfp::updater::testing::sign_file(key, ""), "");
    return 0;
}
