#include "api/body_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace bfp::http {
namespace {

// Filled read by read to past its limit: every byte up to the limit is kept,
// the reservation never goes past the limit, and the read that would go past
// it lets every byte go.
TEST(BodyBuffer, NeverReservesPastItsLimit) {
    struct Case {
        std::uint64_t limit;
        std::size_t read;
    };
    for (const Case c :
         {Case{1'000, 1}, Case{1'000, 7}, Case{3'500'000, 16 * 1024}, Case{3'500'000, 64 * 1024},
          Case{16 * 1024 * 1024, 65'000}, Case{100'000, 100'000}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " in reads of " + std::to_string(c.read));
        BodyBuffer body(c.limit);
        const std::string read(c.read, 'x');
        std::uint64_t kept = 0;
        while (kept + c.read <= c.limit) {
            ASSERT_EQ(body.add(read), BodyBuffer::Added::Kept);
            kept += c.read;
            ASSERT_EQ(body.size(), kept);
            ASSERT_GE(body.peak_capacity(), kept);
            ASSERT_LE(body.peak_capacity(), c.limit);
        }
        const std::size_t reserved = body.peak_capacity();
        EXPECT_EQ(body.add(read), BodyBuffer::Added::OverLimit);
        EXPECT_EQ(body.size(), 0u);
        EXPECT_EQ(body.peak_capacity(), reserved);
        EXPECT_TRUE(body.take().empty());
    }
}

TEST(BodyBuffer, GivesTheBytesAsRead) {
    BodyBuffer body(10);
    EXPECT_EQ(body.add(""), BodyBuffer::Added::Kept);
    EXPECT_EQ(body.add(std::string("ab\0c", 4)), BodyBuffer::Added::Kept);
    EXPECT_EQ(body.add("defghi"), BodyBuffer::Added::Kept);
    EXPECT_EQ(body.take(), std::string("ab\0cdefghi", 10));
    EXPECT_EQ(body.size(), 0u);
    EXPECT_EQ(BodyBuffer(0).add("x"), BodyBuffer::Added::OverLimit);
}

}  // namespace
}  // namespace bfp::http
