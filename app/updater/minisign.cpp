/*
 * Checks a release file against a minisign public key and signature, each given as the base64 text
 * of a whole minisign file. verify_release parses the key, then the signature, then runs
 * verify_minisign. That function requires the key ids to match, checks the file's signature, and
 * then checks the global signature over that signature plus the trusted comment. Each step returns
 * a user-facing text on failure and stops the chain.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace bfp::updater {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

// sodium_init runs once, on first use, and its outcome is kept in a static for every later call.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The buffer gives 3 bytes per 4 characters plus 3 spare; 8 characters reserve 9 bytes and decode
// to at most 6. The decode must consume the whole text, so a stray character not in ignore fails.
std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), ignore, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of a text file, a final line feed and each line's CR removed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // A final line feed gives no empty last line, because the loop stops once text is empty:
    // "a\nb\n" gives two lines, while "a\n\nb" gives three.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// bytes must hold at least N bytes; every caller passes an exact slice of a buffer whose length
// was checked.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Bytes are written from last to first, two uppercase hex digits each, so the last byte's digits
// come first.
std::string key_id_text(const KeyId& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = id.size(); i-- > 0;) {
        out += hex[id[i] >> 4];
        out += hex[id[i] & 0x0F];
    }
    return out;
}

Result<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_file) {
    auto file = from_base64(base64_file, " \t\r\n");
    if (!file)
        return make_err(std::string("malformed public key: not base64"));
    auto lines = lines_of(*file);
    // An untrusted comment line before the key line is dropped, and a file of the key line alone
    // is accepted too.
    if (lines.size() == 2 && starts_with(lines[0], UNTRUSTED))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return make_err(std::string("malformed public key: not a minisign public-key file"));
    auto raw = from_base64(lines[0], nullptr);
    // 2 bytes of algorithm, 8 of key id and 32 of Ed25519 public key make 42 bytes.
    if (!raw || raw->size() != 2 + 8 + 32)
        return make_err(std::string("malformed public key: bad key line"));
    if (raw->substr(0, 2) != "Ed")
        return make_err(std::string("malformed public key: unknown algorithm"));
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<MinisignSignature, std::string> parse_signature(std::string_view base64_file) {
    auto file = from_base64(base64_file, " \t\r\n");
    if (!file)
        return make_err(std::string("malformed signature: not base64"));
    const auto lines = lines_of(*file);
    // The four lines must come in order: untrusted comment, signature line, trusted comment,
    // global signature.
    if (lines.size() != 4 || !starts_with(lines[0], UNTRUSTED) || !starts_with(lines[2], TRUSTED)) {
        return make_err(std::string("malformed signature: not a minisign signature file"));
    }
    auto raw = from_base64(lines[1], nullptr);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74 bytes.
    if (!raw || raw->size() != 2 + 8 + 64)
        return make_err(std::string("malformed signature: bad signature line"));
    MinisignSignature sig;
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    // "ED" marks a signature over the file's BLAKE2b hash, and "Ed" one over the file's bytes
    // themselves.
    if (algorithm == "ED") {
        sig.prehashed = true;
    } else if (algorithm == "Ed") {
        sig.prehashed = false;
    } else {
        return make_err(std::string("malformed signature: unknown algorithm"));
    }
    copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
    // The prefix is cut off because the global signature covers only the comment's text.
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = from_base64(lines[3], nullptr);
    if (!global || global->size() != 64) {
        return make_err(std::string("malformed signature: bad trusted-comment signature"));
    }
    copy_into(sig.global_signature, *global);
    return sig;
}

Result<void, std::string> verify_minisign(std::string_view data, const MinisignPublicKey& key,
                                          const MinisignSignature& sig) {
    if (!sodium_ready())
        return make_err(std::string("the signature library could not start"));
    // A different key id fails before any signature work, and the message gives both ids in hex.
    if (sig.key_id != key.key_id) {
        return make_err("the release is signed by another key (" + key_id_text(sig.key_id) +
                        ", expected " + key_id_text(key.key_id) + ")");
    }
    int verified = -1;
    if (sig.prehashed) {
        // A 64-byte BLAKE2b hash without a key is what a prehashed signature signs.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig.signature.data(), bytes(data), data.size(),
                                               key.key.data());
    }
    if (verified != 0)
        return make_err(std::string("the release signature is not valid"));

    // The global signature covers the 64-byte signature followed by the trusted comment, so a
    // changed comment fails even when the file's signature holds.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), bytes(global), global.size(),
                                    key.key.data()) != 0) {
        return make_err(std::string("the trusted comment of the release signature is not valid"));
    }
    return {};
}

// The key is parsed before the signature, so when both are malformed the key's error is the one
// reported.
Result<void, std::string> verify_release(std::string_view data, std::string_view public_key_base64,
                                         std::string_view signature_base64) {
    auto key = parse_public_key(public_key_base64);
    if (!key)
        return make_err(std::move(key).error());
    auto sig = parse_signature(signature_base64);
    if (!sig)
        return make_err(std::move(sig).error());
    return verify_minisign(data, *key, *sig);
}

}  // namespace bfp::updater
