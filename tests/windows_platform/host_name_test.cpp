/*
 * Checks host_name() against the physical DNS host name from GetComputerNameExW: non-empty, valid
 * UTF-8, with no NUL.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/host_name.h"
#include "util/utf8.h"

namespace bfp {
namespace {

TEST(HostName, IsTheComputersDnsHostName) {
    wchar_t buf[256] = {};
    // On input size is the buffer capacity in characters; on success the call sets it to the
    // name's length without the terminator.
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size));
    const std::string name = host_name();
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(name.find('\0'), std::string::npos);
    // Host names are ASCII in practice; compare unit by unit.
    ASSERT_EQ(name.size(), size);
    for (DWORD i = 0; i < size; ++i)
        EXPECT_EQ(static_cast<wchar_t>(static_cast<unsigned char>(name[i])), buf[i]);
}

}  // namespace
}  // namespace bfp
