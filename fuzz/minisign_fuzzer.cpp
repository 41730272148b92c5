// The minisign readers and the verification against one fixed key.
// Input: two bytes (little-endian) giving the length of the signature file's
// base64 text, that text, then the signed payload.
#include <sodium.h>

#include <array>
#include <string>

#include "fuzz_input.h"
#include "updater/minisign.h"

namespace {

// The key of the seed corpus: Ed25519 from the seed 0x01 0x02 … 0x20, key id
// "BFPFUZZ!". fuzz/make_minisign_seeds.cpp signs the seed payloads with it.
const std::string& fixed_public_key_file() {
    static const std::string file = [] {
        if (sodium_init() < 0)
            std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<unsigned char>(i + 1);
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        const std::string raw = std::string("Ed") + "BFPFUZZ!" +
                                std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
        auto b64 = [](const std::string& bytes) {
            std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                            '\0');
            sodium_bin2base64(out.data(), out.size(),
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              sodium_base64_VARIANT_ORIGINAL);
            out.resize(out.size() - 1);
            return out;
        };
        return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t length = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const auto input = bfp::fuzz::text(data + 2, size - 2);
    const auto signature = input.substr(0, length);
    const auto payload = input.substr(length);
    (void)bfp::updater::parse_public_key(signature);
    if (auto parsed = bfp::updater::parse_signature(signature))
        (void)bfp::updater::key_id_text(parsed->key_id);
    (void)bfp::updater::verify_release(payload, fixed_public_key_file(), signature);
    return 0;
}
