/*
 * Tests the byte format that carries a Handover between launches: encoding and then decoding must
 * give back the same arguments and folder, and truncated, extended, empty or altered bytes must be
 * refused.
 */
#include "shell/handover_message.h"

#include <gtest/gtest.h>

namespace bfp::shell {
namespace {

TEST(HandoverMessage, RoundTripsArgumentsAndFolder) {
    const Handover cases[] = {
        {{"x", "", "--hidden"}, "/w"},
        {{}, ""},
        {{"C:\\Program Files\\Bramblefield\\bramblefield-print.exe", "two words", "\xff\xfe"},
         "C:\\Users\\Zoë"},
    };
    for (const Handover& h : cases) {
        auto back = decode_handover(encode_handover(h));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->args, h.args);
        EXPECT_EQ(back->cwd, h.cwd);
    }
}

TEST(HandoverMessage, RefusesDamagedBytes) {
    std::string bytes = encode_handover({{"x", "--hidden"}, "/w"});
    // The length read from the message's first four bytes counts every byte after them.
    EXPECT_EQ(handover_length(bytes.data()), bytes.size() - 4);
    EXPECT_FALSE(decode_handover(bytes.substr(0, bytes.size() - 1)).has_value());
    EXPECT_FALSE(decode_handover(bytes + "x").has_value());
    EXPECT_FALSE(decode_handover("").has_value());
    // Four zero bytes declare an empty body, which is still refused.
    EXPECT_FALSE(decode_handover(std::string(4, '\0')).has_value());
    std::string no_terminator = bytes;
    // Changing only the last byte must fail, so decoding checks a terminator at the end.
    no_terminator.back() = 'z';
    EXPECT_FALSE(decode_handover(no_terminator).has_value());
}

}  // namespace
}  // namespace bfp::shell
