/*
 * Tests reading and checking minisign public keys and signatures. It uses files from the test
 * signer in both prehashed and legacy forms, and files made by the minisign tool itself. It checks
 * refusals for a changed file, another key, a wrong key id, a tampered trusted comment and
 * malformed files. verify_release takes the release bytes, the base64 of the public key file and
 * the base64 of the signature file.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "test_signing.h"

namespace bfp::updater {
namespace {

using testing::SignOptions;
using testing::TestKey;

// Built with an explicit length of 20 so the embedded NUL byte stays in the data.
const std::string RELEASE = std::string("MZ\x90\0\x03 a release file", 20);

TEST(Minisign, AcceptsPrehashedAndLegacySignatures) {
    const TestKey key = TestKey::make();
    // The prehashed form (ED) signs the hash of the file and the legacy form (Ed) the file itself;
    // both must verify. Ed25519 signing is deterministic, so the second sign_file call yields the
    // same file.
    for (bool prehashed : {true, false}) {
        SignOptions o;
        o.prehashed = prehashed;
        auto sig = parse_signature(testing::sign_file(key, RELEASE, o));
        ASSERT_TRUE(sig.ok()) << sig.error();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_EQ(sig->trusted_comment, o.trusted_comment);
        auto r =
            verify_release(RELEASE, key.public_key_file(), testing::sign_file(key, RELEASE, o));
        EXPECT_TRUE(r.ok()) << r.error();
    }
}

TEST(Minisign, RefusesAChangedFile) {
    const TestKey key = TestKey::make();
    for (bool prehashed : {true, false}) {
        SignOptions o;
        o.prehashed = prehashed;
        std::string changed = RELEASE;
        // Flipping the lowest bit of the last byte fails both forms with the same message.
        changed.back() ^= 1;
        auto r =
            verify_release(changed, key.public_key_file(), testing::sign_file(key, RELEASE, o));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "the release signature is not valid");
    }
}

TEST(Minisign, RefusesAnotherKeysSignature) {
    const TestKey key = TestKey::make();
    const TestKey other = TestKey::make();
    // The other key's random id differs from ours, so the key id check fails first.
    auto r = verify_release(RELEASE, key.public_key_file(), testing::sign_file(other, RELEASE));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("signed by another key"), std::string::npos) << r.error();

    // Another key that claims our key id still fails on the signature itself.
    SignOptions o;
    // With our own id the check gets past the id match and fails on the signature itself.
    o.key_id_override = key.bytes_of_id();
    auto forged =
        verify_release(RELEASE, key.public_key_file(), testing::sign_file(other, RELEASE, o));
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.error(), "the release signature is not valid");
}

TEST(Minisign, RefusesAWrongKeyIdEvenWithAGoodSignature) {
    const TestKey key = TestKey::make();
    SignOptions o;
    // The override bytes 01 to 08 show in the message as hex in reverse order, 0807060504030201.
    o.key_id_override = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    auto r = verify_release(RELEASE, key.public_key_file(), testing::sign_file(key, RELEASE, o));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("0807060504030201"), std::string::npos) << r.error();
}

TEST(Minisign, RefusesATamperedTrustedComment) {
    const TestKey key = TestKey::make();
    SignOptions o;
    // The file signature still holds, but the global signature covers the signature and the
    // comment as signed, so showing another comment breaks only that check.
    o.shown_trusted_comment = "timestamp:1700000000\tfile:other.exe";
    auto r = verify_release(RELEASE, key.public_key_file(), testing::sign_file(key, RELEASE, o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the trusted comment of the release signature is not valid");
}

TEST(Minisign, RefusesMalformedFiles) {
    const TestKey key = TestKey::make();
    const std::string good = testing::sign_file(key, RELEASE);
    // Empty input, text that is not base64, base64 without the file's lines, a signature line too
    // short, and a good file cut by its last 8 characters.
    for (std::string bad :
         {std::string(""), std::string("not base64!"), testing::to_base64("just text\n"),
          testing::to_base64("untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n"),
          good.substr(0, good.size() - 8)}) {
        EXPECT_FALSE(verify_release(RELEASE, key.public_key_file(), bad).ok()) << bad;
    }
    // A public key line too short, and a signature file passed as the key, fail too.
    EXPECT_FALSE(
        verify_release(RELEASE, testing::to_base64("untrusted comment: x\nRWQ=\n"), good).ok());
    EXPECT_FALSE(verify_release(RELEASE, good, good).ok());
}

// Made once with the minisign tool (the secret key was thrown away): the file
// formats read here are the tool's, not only our own test signer's.
constexpr std::string_view TOOL_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREJDRjk0NzA4RDA2MTFCRgpSV1MvRVFhTmNKVFAyeT"
    "ZjYktKc0ZQbUUxUj"
    "FEeVh4V3psTmE4NGpyZnBNdXlqNnk4MTZuak1yLwo=";
constexpr std::string_view TOOL_PREHASHED =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTL0VRYU5jSlRQMjFNT3"
    "F1VnBvd2locDFMVX"
    "ZXdVQwZ01ONkVjK0pzdkR3OUFJTU44STU1Y0VjTGpKNU9OZHZ1Z3hXRUR1WFgrcFpUMy9Jd2s2VlJFQWgycGxBb1MwWGdz"
    "PQp0cnVzdGVkIGNv"
    "bW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6cmVsLmJpbgowRHJZOG5SZlRRZTZZZ3htT3NjN0k1bFdXSkFDN3"
    "NsSjlYRFBGTE44cC"
    "9UdStob2QwUHpVdWxseGM5c2hjTUc1VWtxMytFdFo1UjE1ZExwQjNMS0NEUT09Cg==";
constexpr std::string_view TOOL_LEGACY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldTL0VRYU5jSlRQMndCTm"
    "I3RTlIaVZRamRLaH"
    "kvYlpoK1JLTlFUdVIrbzdNY0NXR3UrMFpHNmJhTERNSlFmaS9rSnlsWU0ra0M0SzlXU3MwOEYrKzdzcGI4NFR5eFd4Z0E0"
    "PQp0cnVzdGVkIGNv"
    "bW1lbnQ6IGxlZ2FjeSB0ZXN0Ckh6dS82MW9pWkFWVHFMOUdSYys0NVdSSzZQekZydjZydDZGaUpCSHNkK3haaEpHMlRPTD"
    "ZCaWJGNjF1NW5IaE"
    "UzQkprMkF0VHY2eXRmWWdmZHp6ZkNnPT0K";
constexpr std::string_view TOOL_FILE = "Bramblefield test release\n";

TEST(Minisign, VerifiesTheToolsOwnFiles) {
    auto pre = verify_release(TOOL_FILE, TOOL_PUBLIC_KEY, TOOL_PREHASHED);
    EXPECT_TRUE(pre.ok()) << pre.error();
    auto legacy = verify_release(TOOL_FILE, TOOL_PUBLIC_KEY, TOOL_LEGACY);
    EXPECT_TRUE(legacy.ok()) << legacy.error();
    // Without the trailing newline the data differs by one byte and the prehashed signature no
    // longer matches.
    EXPECT_FALSE(verify_release("Bramblefield test release", TOOL_PUBLIC_KEY, TOOL_PREHASHED).ok());
    EXPECT_EQ(parse_signature(TOOL_PREHASHED)->trusted_comment,
              "timestamp:1700000000\tfile:rel.bin");
}

TEST(Minisign, TheBuiltInKeyIsAMinisignPublicKeyFile) {
    // The built-in key is pinned at 152 characters and to its id text, so any change to it shows
    // here.
    EXPECT_EQ(build::UPDATE_PUBLIC_KEY.size(), 152u);
    auto key = parse_public_key(build::UPDATE_PUBLIC_KEY);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key_id_text(key->key_id), "97914D0A7E979AE8");
}

}  // namespace
}  // namespace bfp::updater
