/*
 * Checks UTF-8 to UTF-16 conversion and back. utf8_to_utf16 turns each invalid UTF-8 piece into
 * U+FFFD. For the way back, the strict form gives nullopt for any unpaired surrogate, and the
 * lenient form writes a replacement for it instead.
 */
#include "util/utf16.h"

#include <gtest/gtest.h>

namespace bfp {
namespace {

TEST(Utf16, RoundTripsNamesFromEveryPlane) {
    for (const std::string text :
         {"", "Zebra ZD420", "Étiquettes – Büro", "ラベル", "\xF0\x9F\x96\xA8 printer"}) {
        const std::u16string wide = utf8_to_utf16(text);
        EXPECT_EQ(utf16_to_utf8_strict(wide), text);
        EXPECT_EQ(utf16_to_utf8_lenient(wide), text);
    }
    // A character outside the basic plane becomes two UTF-16 code units, a high then a low
    // surrogate.
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x96\xA8"), (std::u16string{0xD83D, 0xDDA8}));
}

TEST(Utf16, PassesAZeroCharacterThrough) {
    // The length 5 is passed explicitly so the zero byte is part of the string, and conversion
    // carries it through instead of stopping.
    const std::u16string wide = utf8_to_utf16(std::string("ab\0cd", 5));
    EXPECT_EQ(wide, (std::u16string{u'a', u'b', 0, u'c', u'd'}));
}

TEST(Utf16, StrictRefusesUnpairedSurrogatesLenientReplacesThem) {
    struct Case {
        std::u16string wide;
        std::string lenient;
    };
    const Case cases[] = {
        {{u'A', 0xD800}, "A\xEF\xBF\xBD"},  // high surrogate at the end
        {{0xDC00, u'B'},
         "\xEF\xBF\xBD"
         "B"},                                                       // lone low surrogate
        {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high, then a valid pair
    };
    // In the third case the first high surrogate is unpaired because the next unit is another high
    // surrogate. Only that first one is replaced, and the pair after it converts normally.
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8_strict(c.wide), std::nullopt);
        EXPECT_EQ(utf16_to_utf8_lenient(c.wide), c.lenient);
    }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(utf8_to_utf16("a\xFF"
                            "b"),
              (std::u16string{u'a', 0xFFFD, u'b'}));
    EXPECT_EQ(utf8_to_utf16("\xC3"), (std::u16string{0xFFFD}));          // cut sequence
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), (std::u16string{0xFFFD}));      // overlong
    EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD}));  // encoded surrogate
}

}  // namespace
}  // namespace bfp
