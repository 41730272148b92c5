/*
 * Checks the Base64 and UTF-8 helpers. base64_encode pads its output to a multiple of four
 * characters. base64_decode accepts only the exact padded standard-alphabet form and gives no
 * value for anything else. is_valid_utf8 refuses every ill-formed sequence, and to_valid_utf8
 * replaces each invalid piece with a replacement character.
 */
#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/utf8.h"

namespace bfp {
namespace {

// Each char becomes one byte modulo 256, so an escape such as \xff gives 255 and not a negative
// value.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(bytes("")), "");
    EXPECT_EQ(base64_encode(bytes("f")), "Zg==");
    EXPECT_EQ(base64_encode(bytes("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(bytes("foo")), "Zm9v");
    EXPECT_EQ(base64_encode(bytes("\xff\xfe\xfd")), "//79");
}

// Zh== and Zm9= are refused because their last data character has nonzero bits that the padding
// discards. Zg and Zg= lack full padding. Padding before the end, spaces, a trailing newline and
// the URL-safe characters - and _ are refused too.
TEST(Base64, DecodesOnlyTheCanonicalForm) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9vYmFy", "foobar"},
        {"//79", "\xff\xfe\xfd"},
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zh==", std::nullopt},
        {"Zm9=", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Z===", std::nullopt},
        {"Zm 9v", std::nullopt},
        {"bfd_abcd", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"-_-_", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto got = base64_decode(text);
        if (!expected) {
            EXPECT_FALSE(got.has_value()) << text;
        } else {
            ASSERT_TRUE(got.has_value()) << text;
            EXPECT_EQ(std::string(got->begin(), got->end()), *expected) << text;
        }
    }
}

TEST(Utf8, ValidatesStrictly) {
    const std::pair<const char*, bool> cases[] = {
        {"plain", true},
        {"B\xC3\xBCro", true},
        {"\xF0\x9F\x96\xA8", true},
        {"\xC3", false},
        {"\xC3\x28", false},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(is_valid_utf8(text), ok) << text;
}

TEST(Utf8, ReplacesInvalidSequences) {
    EXPECT_EQ(to_valid_utf8("host"), "host");
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A three-byte sequence cut off at the end counts as one invalid piece and gives a single
    // replacement; the x after it in the next case is kept, not swallowed.
    EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("\xE2\x82x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace bfp
