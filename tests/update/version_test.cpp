/*
 * Checks that parse_version accepts semantic versions and compare_versions orders them. A
 * parameterized suite parses each newer/older pair and compares it in both directions. Plain tests
 * check three things: equality when a leading "v" or build metadata is added, that text() keeps
 * build metadata but drops the prefix, and a list of strings that must fail to parse.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace bfp::updater {
namespace {

// One ordering case, in which newer must compare strictly greater than older.
struct OrderCase {
    const char* newer;
    const char* older;
};

// Lets gtest label each parameter as "newer > older" instead of dumping its raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.newer << " > " << c.older;
}

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, OrdersBySemanticVersion) {
    auto a = parse_version(GetParam().newer);
    auto b = parse_version(GetParam().older);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_TRUE(compare_versions(*a, *b) > 0) << GetParam().newer << " > " << GetParam().older;
    // The reverse check catches a comparator that returns the same sign whatever the argument
    // order.
    EXPECT_TRUE(compare_versions(*b, *a) < 0);
}

// The cases need numeric comparison, since 1.2.10 > 1.2.9 and 1.10.0 > 1.9.9. A release beats its
// own prerelease, numeric identifiers rank below alphanumeric ones ("alpha.beta" > "alpha.1"), and
// when one prerelease is a prefix of the other, the longer one wins ("alpha.1" > "alpha").
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionOrder,
    ::testing::Values(OrderCase{"1.2.10", "1.2.9"}, OrderCase{"1.10.0", "1.9.9"},
                      OrderCase{"2.0.0", "1.99.99"}, OrderCase{"0.1.2", "0.1.1"},
                      OrderCase{"1.0.0", "1.0.0-rc.1"}, OrderCase{"1.0.0-rc.1", "1.0.0-beta.11"},
                      OrderCase{"1.0.0-beta.11", "1.0.0-beta.2"},
                      OrderCase{"1.0.0-beta", "1.0.0-alpha.1"},
                      OrderCase{"1.0.0-alpha.1", "1.0.0-alpha"},
                      OrderCase{"1.0.0-alpha.beta", "1.0.0-alpha.1"},
                      OrderCase{"0.1.2-beta.1", "0.1.1"}, OrderCase{"v0.2.0", "0.1.1"}));

TEST(Version, EqualIgnoresBuildMetadataAndPrefix) {
    EXPECT_TRUE(compare_versions(*parse_version("0.1.1"), *parse_version("v0.1.1")) == 0);
    EXPECT_TRUE(compare_versions(*parse_version("0.1.1+build.7"), *parse_version("0.1.1")) == 0);
    EXPECT_EQ(parse_version("v1.2.3-rc.1+b5")->text(), "1.2.3-rc.1+b5");
}

// Rejects missing or extra components, leading zeros in numbers and numeric prerelease
// identifiers, empty identifiers, an uppercase prefix, surrounding spaces and non-digit
// components.
TEST(Version, RefusesWhatIsNotASemanticVersion) {
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
          "1.2.3+", "V1.2.3", " 1.2.3", "1.2.x", "18446744073709551616.0.0", "1.2.3-\u00e9"}) {
        EXPECT_FALSE(parse_version(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace bfp::updater
