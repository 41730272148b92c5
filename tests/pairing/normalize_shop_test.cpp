/*
 * Table-driven checks of normalize_shop, which turns what a user types into a canonical store
 * address or one of four refusal texts, plus checks of trim_white_space. Each ShopCase pairs an
 * input with an Outcome, and expected_text builds the exact string the result must hold, so the
 * wording here has to change together with the refusals in the code. Hosts come from the build
 * settings, so every case follows the configured store domain and admin host. PrintTo keeps
 * failure output readable when the inputs hold blanks or control characters.
 */
#include "shop/normalize_shop.h"

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "printable.h"
#include "util/white_space.h"

namespace bfp {
namespace {

// Built once from the build settings, so every expected address and message follows the configured
// domain and admin host.
const std::string DOMAIN(build::STORE_DOMAIN);
const std::string ADMIN(build::ADMIN_HOST);

// Address is the only success. Each of the other four selects a refusal text.
enum class Outcome { Address, Empty, AdminLink, InvalidName, NotAStore };

struct ShopCase {
    std::string input;
    Outcome outcome;
    // The address for Address, the quoted text for InvalidName and NotAStore.
    std::string detail;
};

std::string expected_text(const ShopCase& c) {
    switch (c.outcome) {
        case Outcome::Address:
            return c.detail;
        case Outcome::Empty:
            return "Enter your store's address, e.g. myshop." + DOMAIN + ".";
        case Outcome::AdminLink:
            return "That " + ADMIN +
                   " link has no store in it \u2014 copy the URL from your browser while inside "
                   "the "
                   "store's admin, or enter myshop." +
                   DOMAIN + ".";
        case Outcome::InvalidName:
            return "\"" + c.detail + "\" is not a valid ." + DOMAIN + " address.";
        case Outcome::NotAStore:
            return "\"" + c.detail +
                   "\" doesn't look like a Shopify store address. Enter the store's ." + DOMAIN +
                   " address (e.g. myshop." + DOMAIN + ") or its " + ADMIN +
                   " URL \u2014 a custom storefront domain won't work.";
    }
    // Reached only for a value outside the enum. It keeps compilers that do not treat the switch
    // as exhaustive from warning about a missing return.
    return {};
}

// gtest uses this to name a parameter in failure output. Only the input is shown, passed through
// testing::printable so blanks and control characters stay visible.
void PrintTo(const ShopCase& c, std::ostream* os) {
    *os << testing::printable(c.input);
}

class NormalizeShop : public ::testing::TestWithParam<ShopCase> {};

// On success the error text is streamed into any failure message, and on refusal the unexpected
// value is.
TEST_P(NormalizeShop, GivesTheCanonicalAddressOrTheRefusal) {
    const ShopCase& c = GetParam();
    auto r = normalize_shop(c.input);
    if (c.outcome == Outcome::Address) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), expected_text(c));
    } else {
        ASSERT_FALSE(r.ok()) << r.value();
        EXPECT_EQ(r.error(), expected_text(c));
    }
}

// U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+0085.
const std::string UNICODE_BLANKS = "\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085";

// The accepted cases cover trimming of ASCII and Unicode blanks, case folding, and stripping of
// scheme, path, query and fragment. They also turn an admin link's store segment into the
// subdomain and accept names with a trailing hyphen or a lone digit. Among the refusals, a leading
// hyphen, an underscore, an extra label, a trailing dot or non-ASCII letters are refused. An admin
// link whose store segment is invalid gives AdminLink rather than InvalidName.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeShop,
    ::testing::Values(
        ShopCase{"  MyShop  ", Outcome::Address, "myshop." + DOMAIN},
        ShopCase{"\t\n\v\f\rmyshop\r\n", Outcome::Address, "myshop." + DOMAIN},
        ShopCase{UNICODE_BLANKS + "myshop" + UNICODE_BLANKS, Outcome::Address, "myshop." + DOMAIN},
        ShopCase{"HTTPS://MyShop." + DOMAIN + "/admin/orders?x=1", Outcome::Address,
                 "myshop." + DOMAIN},
        ShopCase{"http://myshop." + DOMAIN, Outcome::Address, "myshop." + DOMAIN},
        ShopCase{"myshop." + DOMAIN + "#top", Outcome::Address, "myshop." + DOMAIN},
        ShopCase{"https://" + ADMIN + "/store/my-shop/orders/123", Outcome::Address,
                 "my-shop." + DOMAIN},
        ShopCase{"https://" + ADMIN + "/store/my-shop?tab=1", Outcome::Address,
                 "my-shop." + DOMAIN},
        ShopCase{"https://" + ADMIN + "/store/my-shop#x", Outcome::Address, "my-shop." + DOMAIN},
        ShopCase{ADMIN + "/store/9shop", Outcome::Address, "9shop." + DOMAIN},
        ShopCase{"shop-", Outcome::Address, "shop-." + DOMAIN},
        ShopCase{"0", Outcome::Address, "0." + DOMAIN},
        // Refusals.
        ShopCase{"", Outcome::Empty, ""}, ShopCase{"   \t  ", Outcome::Empty, ""},
        ShopCase{"\u3000\u3000", Outcome::Empty, ""}, ShopCase{UNICODE_BLANKS, Outcome::Empty, ""},
        ShopCase{ADMIN, Outcome::AdminLink, ""},
        ShopCase{ADMIN + "/store/", Outcome::AdminLink, ""},
        ShopCase{ADMIN + "/store/my_shop", Outcome::AdminLink, ""},
        ShopCase{ADMIN + "/store/-shop", Outcome::AdminLink, ""},
        ShopCase{ADMIN + "/settings", Outcome::AdminLink, ""},
        ShopCase{"https://" + ADMIN + "?store/x", Outcome::AdminLink, ""},
        ShopCase{"my_shop", Outcome::NotAStore, "my_shop"},
        ShopCase{"my shop", Outcome::NotAStore, "my shop"},
        ShopCase{"myshop/orders", Outcome::NotAStore, "myshop/orders"},
        ShopCase{"-shop." + DOMAIN, Outcome::InvalidName, "-shop." + DOMAIN},
        ShopCase{"a.b." + DOMAIN, Outcome::InvalidName, "a.b." + DOMAIN},
        ShopCase{"." + DOMAIN, Outcome::InvalidName, "." + DOMAIN},
        ShopCase{"HTTPS://My_Shop." + DOMAIN + "/Path", Outcome::InvalidName, "my_shop." + DOMAIN},
        ShopCase{"https://http://myshop", Outcome::NotAStore, "https://http://myshop"},
        ShopCase{"myshop." + DOMAIN + ".", Outcome::NotAStore, "myshop." + DOMAIN + "."},
        ShopCase{"  Shop.Example.COM/x ", Outcome::NotAStore, "Shop.Example.COM/x"},
        ShopCase{"m\u00FCnchen", Outcome::NotAStore, "m\u00FCnchen"},
        ShopCase{"M\u00DCNCHEN", Outcome::NotAStore, "M\u00DCNCHEN"},
        // A zero-width space is not White_Space, so it is not trimmed.
        ShopCase{"\u200Bmyshop", Outcome::NotAStore, "\u200Bmyshop"}));

// Only whole blank characters at the two ends are removed. Bytes that do not form a valid
// character are kept, and empty input stays empty.
TEST(TrimWhiteSpace, KeepsInnerBlanksAndInvalidBytes) {
    EXPECT_EQ(trim_white_space("\u2003a b\u2003"), "a b");
    EXPECT_EQ(trim_white_space("\xFF \xFF"), "\xFF \xFF");
    EXPECT_EQ(trim_white_space(" \xE3\x80"), "\xE3\x80");  // a cut U+3000 is not a blank
    EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace bfp
