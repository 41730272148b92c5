/*
 * Tests protect and unprotect from platform_data_protection. A round trip must give back the
 * input, even when it is empty. Any blob that protect did not produce, was altered, or is empty
 * must fail with a nonzero code and a message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data_protection.h"

namespace bfp {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(DpapiProtection, RoundTripsAndNeverHoldsThePlainText) {
    auto dp = platform_data_protection();
    const auto plain = bytes("bfpt_device_token_0123456789");
    auto sealed = dp->protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    EXPECT_GT(sealed->size(), plain.size());
    // The sealed blob is longer than the input, and the input never appears in it as a contiguous
    // run.
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), plain.begin(), plain.end()),
              sealed->end());
    auto opened = dp->unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, plain);
}

TEST(DpapiProtection, RoundTripsNoBytes) {
    auto dp = platform_data_protection();
    auto sealed = dp->protect({});
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    auto opened = dp->unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_TRUE(opened->empty());
}

TEST(DpapiProtection, TamperedOrForeignBlobFails) {
    auto dp = platform_data_protection();
    auto sealed = dp->protect(bytes("bfpt_secret"));
    ASSERT_TRUE(sealed.ok());
    auto tampered = *sealed;
    // Flips one bit five bytes from the end; unprotect must detect the change.
    tampered[tampered.size() - 5] ^= 0x01;
    auto opened = dp->unprotect(tampered);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().code, 0);
    EXPECT_FALSE(opened.error().message.empty());

    // Plain bytes that were never sealed are rejected, as is an empty blob.
    EXPECT_FALSE(dp->unprotect(bytes("bfpt_plain_token_from_an_old_file")).ok());
    EXPECT_FALSE(dp->unprotect({}).ok());
}

}  // namespace
}  // namespace bfp
