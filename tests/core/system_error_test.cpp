/*
 * Checks SystemError's code conversion and its two text forms. code_from_last_error puts a small
 * error number into the 0x8007xxxx range, leaves zero alone, and leaves a value that already has
 * its high bit set unchanged. display gives the message followed by the code in hex, and record
 * gives an escaped structured form.
 */
#include "printing/system_error.h"

#include <gtest/gtest.h>

namespace bfp {
namespace {

TEST(SystemError, WinErrorsBecomeHresults) {
    EXPECT_EQ(SystemError::code_from_last_error(5), 0x80070005u);
    EXPECT_EQ(SystemError::code_from_last_error(1801), 0x80070709u);
    EXPECT_EQ(SystemError::code_from_last_error(0x12345), 0x80072345u);  // low 16 bits only
    EXPECT_EQ(SystemError::code_from_last_error(0), 0u);
    EXPECT_EQ(SystemError::code_from_last_error(0x80004005u),
              0x80004005u);  // already a result code
}

TEST(SystemError, DisplayFormIsTheMessageAndTheCode) {
    EXPECT_EQ((SystemError{0x80070005u, "Access is denied."}.display()),
              "Access is denied. (0x80070005)");
    // With an empty message only the code is shown, as eight uppercase hex digits after 0x.
    EXPECT_EQ((SystemError{0x8007000Au, ""}.display()), "0x8007000A");
    EXPECT_EQ((SystemError{0, ""}.display()), "0x00000000");
}

TEST(SystemError, RecordFormEscapesTheMessage) {
    EXPECT_EQ((SystemError{0x80070709u, "The printer name is invalid."}.record()),
              "Error { code: HRESULT(0x80070709), message: \"The printer name is invalid.\" }");
    EXPECT_EQ((SystemError{0, ""}.record()), "Error { code: HRESULT(0x00000000), message: \"\" }");
    EXPECT_EQ((SystemError{0x80004005u, "say \"no\"\\\n\t\x01"}.record()),
              "Error { code: HRESULT(0x80004005), message: \"say \\\"no\\\"\\\\\\n\\t\\u{1}\" }");
}

}  // namespace
}  // namespace bfp
