/*
 * Checks the readers of the pairing replies: the agent pairing status, the pair response and the
 * pairing start. Each is fed JSON text and compared with the exact value or the exact failure
 * message. A table of status cases runs through one parameterised test. Separate tests cover the
 * nesting and value-count bounds, the quoting of found strings, the device token form check and
 * its wrapping as an invalid-response error, the usable-pairing check, and the saturating
 * conversion of waits into clock durations.
 */
#include "pairing_replies/pairing_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "build_settings.h"
#include "pairing_replies/server_wait.h"
#include "printable.h"

namespace bfp {
namespace {

using Status = AgentPairingStatus;

// Suffixes shared by the expected messages: the first follows the found type when the whole input
// is neither an object nor an array, and the second lists the three accepted status tags after an
// unknown one.
const std::string ENUM_EXPECTED = "expected internally tagged enum AgentPairingStatus";
const std::string UNKNOWN = ", expected one of `pending`, `failed`, `approved`";

// One table row: when status holds a value the text must decode to it, otherwise decoding must
// fail with exactly error.
struct StatusCase {
    std::string text;
    std::optional<Status> status;
    std::string error;  // exact failure text when status is none
};

// Lets the test framework show a case by its text, with every byte outside printable ASCII (space
// included) written as \xNN and empty text as (empty), so control characters and a byte-order mark
// stay visible in the output.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << testing::printable(c.text);
}

class StatusReader : public ::testing::TestWithParam<StatusCase> {};

// ASSERT stops the case before value() or error() is read from a result of the other kind.
TEST_P(StatusReader, DecodesOrFailsWithTheReadersMessage) {
    const StatusCase& c = GetParam();
    auto r = deserialize_agent_pairing_status(c.text);
    if (c.status) {
        ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
        EXPECT_EQ(r.value(), *c.status) << c.text;
    } else {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Builders for the expected values; approved fixes token, device id and shop to the values written
// in every approved case, so only name and kind vary.
Status pending(bool seen, std::optional<std::uint64_t> retry) {
    return Status{Status::Pending{seen, retry}};
}
Status failed(std::string code) {
    return Status{Status::Failed{std::move(code)}};
}
Status approved(std::optional<std::string> name, std::optional<std::string> kind = std::nullopt) {
    return Status{Status::Approved{
        PairResponse{"bfd_tok", "dev-1", "s.example", std::move(name), std::move(kind)}}};
}
// fails and gives each make one kind of row; gives leaves error empty because it is never
// compared.
StatusCase fails(std::string text, std::string error) {
    return {std::move(text), std::nullopt, std::move(error)};
}
StatusCase gives(std::string text, Status s) {
    return {std::move(text), std::move(s), {}};
}

// Errors on a field's value carry no position, while errors met on the tag or the syntax end with
// line and column: in {"status":"Pending"} column 19 is the tag's closing quote. Integers up to
// 18446744073709551615 fit retry_in, but one more is read as a floating point number and refused,
// as is 1e3. Unknown keys are skipped whatever they hold, and null counts as absent for optional
// fields. In the array form the tag comes first and the fields follow in order, so
// ["pending",true,4] gives seen true and retry 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusReader,
    ::testing::Values(
        gives(R"({"status":"pending"})", pending(false, std::nullopt)),
        gives(R"({"retry_in":3,"seen":true,"status":"pending"})", pending(true, 3)),
        gives(R"({"status":"pending","retry_in":null,"token":5})", pending(false, std::nullopt)),
        gives(R"({"status":"pending","retry_in":18446744073709551615})",
              pending(false, 18446744073709551615ull)),
        gives(" \r\n\t{\"status\":\"pending\",\"extra\":{\"a\":[1,{\"b\":null}]}} \n",
              pending(false, std::nullopt)),
        // A skipped value may hold what no field of ours could: a number
        // beyond a double, a key given twice.
        gives(R"({"status":"pending","extra":[1e400,-2E+999]})", pending(false, std::nullopt)),
        gives(R"({"extra":{"a":1,"a":2},"status":"pending"})", pending(false, std::nullopt)),
        fails(R"({"status":"pending","seen":null})", "invalid type: null, expected a boolean"),
        fails(R"({"status":"pending","retry_in":2.5})",
              "invalid type: floating point `2.5`, expected u64"),
        fails(R"({"status":"pending","retry_in":-1})", "invalid value: integer `-1`, expected u64"),
        fails(R"({"status":"pending","retry_in":"3"})", "invalid type: string \"3\", expected u64"),
        fails(R"({"status":"pending","retry_in":1e3})",
              "invalid type: floating point `1000.0`, expected u64"),
        fails(R"({"status":"pending","retry_in":18446744073709551616})",
              "invalid type: floating point `18446744073709551616.0`, expected u64"),
        fails(R"({"status":"pending","seen":true,"seen":false})", "duplicate field `seen`"),
        fails(R"({"status":"Pending"})",
              "unknown variant `Pending`" + UNKNOWN + " at line 1 column 19"),
        fails(R"({"status":5})",
              "invalid type: integer `5`, expected variant identifier at line 1 column 12"),
        fails(R"({"status":"failed","status":"failed"})",
              "duplicate field `status` at line 1 column 27"),
        fails(R"({"code":"x"})", "missing field `status` at line 1 column 12"),
        fails(R"({"status":"failed"})", "missing field `code`"),
        gives(R"({"status":"failed","code":"","message":"m"})", failed("")),
        gives(R"({"code":"expired","status":"failed"})", failed("expired")),
        fails(R"({"status":"failed","code":null})", "invalid type: null, expected a string"),
        gives(R"({"status":"approved","token":"bfd_tok","device_id":"dev-1","shop":"s.example"})",
              approved(std::nullopt)),
        gives(
            R"({"status":"approved","token":"bfd_tok","device_id":"dev-1","shop":"s.example","name":null})",
            approved(std::nullopt)),
        gives(
            R"({"status":"approved","token":"bfd_tok","device_id":"dev-1","shop":"s.example","name":"",)"
            R"("kind":"k","other":[1]})",
            approved("", "k")),
        fails(R"({"status":"approved","token":"bfd_tok","shop":"s.example"})",
              "missing field `device_id`"),
        fails(R"({"status":"approved","device_id":"d"})", "missing field `token`"),
        fails(R"({"status":"approved","token":"a","token":"b","device_id":"d","shop":"s"})",
              "duplicate field `token`"),
        fails(R"({"status":"approved","token":1,"device_id":"d","shop":"s"})",
              "invalid type: integer `1`, expected a string"),
        fails(R"({"status":"approved","token":"t","device_id":"d","shop":"s","name":{}})",
              "invalid type: map, expected a string"),
        fails(R"({"status":"approved","token":["t"],"device_id":"d","shop":"s"})",
              "invalid type: sequence, expected a string"),
        // The array form.
        gives(R"(["pending",true,4])", pending(true, 4)),
        gives(R"(["pending",false,null])", pending(false, std::nullopt)),
        fails(R"(["pending"])",
              "invalid length 1, expected struct variant AgentPairingStatus::Pending with 2 "
              "elements"),
        fails(R"(["pending",true])",
              "invalid length 1, expected struct variant AgentPairingStatus::Pending with 2 "
              "elements"),
        fails(R"(["pending",true,1,2])", "invalid length 3, expected 2 elements in sequence"),
        gives(R"(["failed","denied"])", failed("denied")),
        fails(
            R"(["failed"])",
            "invalid length 0, expected struct variant AgentPairingStatus::Failed with 1 element"),
        fails(R"(["failed","a","b"])", "invalid length 2, expected 1 element in sequence"),
        gives(R"(["approved","bfd_tok","dev-1","s.example",null,null])", approved(std::nullopt)),
        fails(R"(["approved","bfd_tok","dev-1","s.example"])",
              "invalid length 3, expected struct PairResponse with 5 elements"),
        fails("[]", "missing field `status` at line 1 column 2"),
        fails("[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 3"),
        // Not an object at all, or not JSON.
        fails("", "EOF while parsing a value at line 1 column 0"),
        fails("   ", "EOF while parsing a value at line 1 column 3"),
        fails("5", "invalid type: integer `5`, " + ENUM_EXPECTED + " at line 1 column 1"),
        fails("null", "invalid type: null, " + ENUM_EXPECTED + " at line 1 column 4"),
        fails("true", "invalid type: boolean `true`, " + ENUM_EXPECTED + " at line 1 column 4"),
        fails(R"("pending")",
              "invalid type: string \"pending\", " + ENUM_EXPECTED + " at line 1 column 9"),
        fails("{\n\"status\":\"pending\"", "EOF while parsing an object at line 2 column 18"),
        fails(R"({"status":"pending"} x)", "trailing characters at line 1 column 22"),
        fails(R"({"status":"pending"}{})", "trailing characters at line 1 column 21"),
        fails("\xEF\xBB\xBF{\"status\":\"pending\"}", "expected value at line 1 column 1")));

// The tag is judged as soon as it is read, so the unknown variant is reported ahead of the
// unfinished object; rfind from position 0 only checks how the message starts.
TEST(StatusReader, NamesTheStatusBeforeALaterSyntaxError) {
    auto r = deserialize_agent_pairing_status(R"({"status":"nope", )");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("unknown variant `nope`", 0), 0u) << r.error();
}

// The pairing replies are held to the bounds of every JSON reply; the
// failure tells where the reader stood.
TEST(StatusReader, HoldsNestingAndValuesToTheBounds) {
    // The object itself is one level deep, so depth - 1 arrays inside it reach exactly the bound
    // and are accepted.
    constexpr std::size_t depth = build::JSON_MAX_DEPTH;
    const std::string head = R"({"status":"pending","x":)";
    auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    auto at_bound = deserialize_agent_pairing_status(head + nested(depth - 1) + "}");
    ASSERT_TRUE(at_bound.ok()) << at_bound.error();
    EXPECT_EQ(at_bound.value(), pending(false, std::nullopt));

    // head is 24 characters long, so the brackets start at column 25 and the one opening level
    // depth + 1 stands at column head.size() + depth, which is where the error points.
    const std::string deep = head + nested(depth) + "}";
    const std::string column = std::to_string(head.size() + depth);
    const std::string too_deep =
        "nesting deeper than " + std::to_string(depth) + " levels at line 1 column " + column;
    EXPECT_EQ(deserialize_agent_pairing_status(deep).error(), too_deep);
    // The pair response and pairing start readers stop at the same bound with the same message.
    EXPECT_EQ(read_pair_response(deep).error(), too_deep);
    EXPECT_EQ(read_agent_pairing_start(deep).error(), too_deep);

    // The array holds JSON_MAX_VALUES + 1 zeros, which is over the limit before the object and its
    // status are even counted; only the start of the message is compared, not the column.
    std::string many = head + "[0";
    for (std::size_t i = 0; i < build::JSON_MAX_VALUES; ++i)
        many += ",0";
    many += "]}";
    auto r = deserialize_agent_pairing_status(many);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().rfind(
            "more than " + std::to_string(build::JSON_MAX_VALUES) + " values at line 1 column ", 0),
        0u)
        << r.error();
}

TEST(StatusReader, QuotesControlCharactersInFoundStrings) {
    auto r = deserialize_agent_pairing_status(
        "{\"status\":\"pending\",\"retry_in\":\"a\\n\\\"b\\u0001\"}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), R"(invalid type: string "a\n\"b\u{1}", expected u64)");
}

// The object form accepts the fields in any order, skips unknown keys and takes null for the
// optional name and kind.
TEST(PairResponseReader, ReadsObjectAndExactArrayForm) {
    auto r = read_pair_response(
        R"({"kind":null,"shop":"s","device_id":"d","token":"bfd_x","z":{"a":1}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (PairResponse{"bfd_x", "d", "s", std::nullopt, std::nullopt}));

    // The array form takes exactly five elements, in the order token, device id, shop, name, kind.
    auto a = read_pair_response(R"(["bfd_x","d","s","Front desk","agent"])");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.value(), (PairResponse{"bfd_x", "d", "s", "Front desk", "agent"}));

    // These are refused: four or six elements, an empty array, a bare string, a missing token, a
    // repeated token, a number for name, and trailing text after the object.
    for (const char* bad : {R"(["t","d","s","n"])", R"(["t","d","s",null,null,1])", "[]", R"("x")",
                            R"({"device_id":"d","shop":"s"})",
                            R"({"token":"t","token":"t","device_id":"d","shop":"s"})",
                            R"({"token":"t","device_id":"d","shop":"s","name":1})",
                            R"({"token":"t","device_id":"d","shop":"s"} 1)"}) {
        EXPECT_FALSE(read_pair_response(bad).ok()) << bad;
    }
    // device_id is missing too, but token is the field named.
    EXPECT_EQ(read_pair_response(R"({"shop":"s"})").error(), "missing field `token`");
    // The empty array reports its length against the five fields PairResponse expects.
    EXPECT_EQ(read_pair_response("[]").error(),
              "invalid length 0, expected struct PairResponse with 5 elements");
}

// All six fields must be present, unknown keys are ignored, and an interval of 0 is accepted.
TEST(AgentPairingStartReader, NeedsAllSixFieldsWithUnsignedWaits) {
    const std::string good =
        R"({"request_id":"r1","poll_token":"p","user_code":"ABCD-1234","browser_url":"https://x/y",)"
        R"("expires_in":600,"interval":0,"extra":true})";
    auto r = read_agent_pairing_start(good);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (AgentPairingStart{"r1", "p", "ABCD-1234", "https://x/y", 600, 0}));

    // In the array form the sixth element is the interval.
    auto a = read_agent_pairing_start(R"(["r1","p","c","u",1,2])");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->interval, 2u);

    // These are refused: a missing user_code, a negative, fractional or quoted wait, a null
    // request_id, a repeated key, five or seven elements, empty text, and trailing text.
    for (
        const char* bad :
        {R"({"request_id":"r1","poll_token":"p","browser_url":"u","expires_in":1,"interval":1})",
         R"({"request_id":"r1","poll_token":"p","user_code":"c","browser_url":"u","expires_in":1,"interval":-1})",
         R"({"request_id":"r1","poll_token":"p","user_code":"c","browser_url":"u","expires_in":1,"interval":2.5})",
         R"({"request_id":"r1","poll_token":"p","user_code":"c","browser_url":"u","expires_in":"1","interval":1})",
         R"({"request_id":null,"poll_token":"p","user_code":"c","browser_url":"u","expires_in":1,"interval":1})",
         R"({"request_id":"r","request_id":"r","poll_token":"p","user_code":"c","browser_url":"u","expires_in":1,"interval":1})",
         R"(["r1","p","c","u",1])", R"(["r1","p","c","u",1,2,3])", "", "{}x"}) {
        EXPECT_FALSE(read_agent_pairing_start(bad).ok()) << bad;
    }
}

// The prefix is compared byte for byte at the very start. The prefix alone passes and anything may
// follow it, non-ASCII text included, while a shortened, upper-cased or space-led prefix fails.
TEST(DeviceTokenForm, ChecksThePrefixBytesOnly) {
    const std::string prefix(build::DEVICE_TOKEN_PREFIX);
    EXPECT_TRUE(check_device_token_form(prefix));
    EXPECT_TRUE(check_device_token_form(prefix + "abc-DEF_123"));
    EXPECT_TRUE(check_device_token_form(prefix + "\u00E9\u4E2D"));
    EXPECT_FALSE(check_device_token_form(prefix.substr(0, 3)));
    EXPECT_FALSE(check_device_token_form(""));
    std::string upper = prefix;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(check_device_token_form(upper + "x"));
    EXPECT_FALSE(check_device_token_form(" " + prefix + "x"));
}

// These are refused after the prefix: C0 controls including the NUL byte, DEL (0x7F), and the C1
// controls U+0085 and U+009F in their UTF-8 forms C2 85 and C2 9F.
TEST(DeviceTokenForm, RefusesControlCharacters) {
    const std::string prefix(build::DEVICE_TOKEN_PREFIX);
    for (std::string bad :
         {prefix + "a\nb", prefix + "a\r", prefix + "\t", prefix + std::string(1, '\0') + "x",
          prefix + "\x7F", prefix + "\xC2\x85", prefix + "\xC2\x9F"}) {
        EXPECT_FALSE(check_device_token_form(bad)) << bad;
    }
    EXPECT_TRUE(check_device_token_form(prefix + "\xC2\xA0"));  // U+00A0 is no control character
}

// require_device_token_form turns a refused form into an ApiError of kind InvalidResponse, and its
// display puts "invalid server response:" in front of the message.
TEST(DeviceTokenForm, RefusalIsAnInvalidResponse) {
    EXPECT_TRUE(require_device_token_form(std::string(build::DEVICE_TOKEN_PREFIX) + "x").ok());
    auto r = require_device_token_form("tok");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ApiError::Kind::InvalidResponse);
    EXPECT_EQ(r.error().message, "unexpected token format");
    EXPECT_EQ(r.error().display(), "invalid server response: unexpected token format");
}

TEST(DeviceTokenForm, RefusesATokenLongerThanFourKilobytes) {
    const std::string prefix(build::DEVICE_TOKEN_PREFIX);
    // longest is exactly DEVICE_TOKEN_MAX_BYTES long with the prefix counted, so the bound is
    // inclusive: 4096 bytes pass, 4097 fail, and a 1 MiB tail fails too.
    const std::string longest = prefix + std::string(DEVICE_TOKEN_MAX_BYTES - prefix.size(), 'a');
    EXPECT_EQ(DEVICE_TOKEN_MAX_BYTES, 4096u);
    EXPECT_TRUE(check_device_token_form(longest));
    EXPECT_FALSE(check_device_token_form(longest + "a"));
    EXPECT_FALSE(check_device_token_form(prefix + std::string(1 << 20, 'a')));
}

// Both pairing roads check the whole reply before storing anything.
TEST(UsablePairing, NeedsAWellFormedTokenAndADeviceId) {
    const std::string prefix(build::DEVICE_TOKEN_PREFIX);
    struct Case {
        std::string token;
        std::string device_id;
        const char* error;  // null: usable
    };
    // The token form is checked before the device id, so with a bad token and an empty id the
    // token message wins. Only an empty id is refused, so a single space passes. A 4096-byte tail
    // behind the prefix goes over DEVICE_TOKEN_MAX_BYTES.
    for (const Case& c : std::initializer_list<Case>{
             {prefix + "x", "dev-1", nullptr},
             {prefix + "x", " ", nullptr},
             {prefix + "x", "", "empty device id"},
             {"tok", "dev-1", "unexpected token format"},
             {"tok", "", "unexpected token format"},
             {prefix + std::string(DEVICE_TOKEN_MAX_BYTES, 'a'), "dev-1",
              "unexpected token format"},
         }) {
        // Only the first 16 bytes of the token go into the trace, which keeps the 4 KiB token out
        // of the failure output.
        SCOPED_TRACE(c.token.substr(0, 16) + " / " + c.device_id);
        auto r = require_usable_pairing(PairResponse{c.token, c.device_id, "s", {}, {}});
        if (!c.error) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ApiError::invalid_response(c.error));
    }
}

// saturating_seconds turns a count of seconds into a duration and clamps at the duration's maximum
// instead of letting the multiplication wrap; saturating_add does the same for an instant plus a
// duration.
TEST(ServerWait, SaturatesInsteadOfWrapping) {
    using std::chrono::seconds;
    EXPECT_EQ(saturating_seconds(0), Clock::Instant::duration::zero());
    EXPECT_EQ(saturating_seconds(5), seconds(5));
    EXPECT_EQ(saturating_seconds(18446744073709551615ull), Clock::Instant::duration::max());
    // Just past what nanoseconds in 64 bits hold (about 292 years).
    EXPECT_EQ(saturating_seconds(9223372037ull), Clock::Instant::duration::max());
    // 9223372036 s is 9223372036000000000 ns, still below the int64 maximum of
    // 9223372036854775807, so it converts exactly.
    EXPECT_EQ(saturating_seconds(9223372036ull), seconds(9223372036));
    // The target duration is a template argument; milliseconds reach much further, yet the u64
    // maximum still clamps, while 3 s becomes 3000 ms.
    EXPECT_EQ(saturating_seconds<std::chrono::milliseconds>(18446744073709551615ull),
              std::chrono::milliseconds::max());
    EXPECT_EQ(saturating_seconds<std::chrono::milliseconds>(3), std::chrono::milliseconds(3000));

    const Clock::Instant now = std::chrono::steady_clock::now();
    // Adding the clamped maximum duration to a positive instant would overflow, so the sum is
    // clamped to Instant::max.
    EXPECT_EQ(saturating_add(now, saturating_seconds(18446744073709551615ull)),
              Clock::Instant::max());
    EXPECT_EQ(saturating_add(now, seconds(2)), now + seconds(2));
    // About 292 years added to now only has to come out later than now, whether or not the sum
    // clamps.
    EXPECT_GT(saturating_add(now, saturating_seconds(9223372036ull)), now);
}

}  // namespace
}  // namespace bfp
