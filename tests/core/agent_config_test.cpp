/*
 * Tests for loading and saving the agent's config file. load_agent_config gives the file's record
 * only when the text reads strictly and every known field passes its type and token rules;
 * otherwise it gives the all-default record. agent_config_file_text writes a fixed indented text
 * with the token sealed, and save puts exactly that text in the file's place. A prefix-based
 * protection makes the sealed token predictable in the golden texts, and each test works in its
 * own TempFolder.
 */
#include "config/agent_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace bfp {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// Seals by putting "sealed:" in front; opens only what it sealed. Stands in
// for the per-user protection, whose output cannot be written into a golden file.
class PrefixProtection final : public DataProtection {
  public:
    // When refuse is set, protect fails with code 13 and a message, which the save test expects to
    // see in the error's display. Otherwise the output is the prefix followed by the plain bytes.
    Result<std::vector<std::uint8_t>, ProtectionError> protect(
        const std::vector<std::uint8_t>& plain) override {
        if (refuse)
            return make_err(ProtectionError{13, "protection refused"});
        std::vector<std::uint8_t> out(PREFIX.begin(), PREFIX.end());
        out.insert(out.end(), plain.begin(), plain.end());
        return out;
    }
    Result<std::vector<std::uint8_t>, ProtectionError> unprotect(
        const std::vector<std::uint8_t>& sealed) override {
        // A value shorter than the prefix, or one that does not start with it, fails to open. That
        // is how a plain token or a damaged sealed value comes to be rejected here.
        if (sealed.size() < PREFIX.size() ||
            !std::equal(PREFIX.begin(), PREFIX.end(), sealed.begin())) {
            return make_err(ProtectionError{0, "not sealed here"});
        }
        return std::vector<std::uint8_t>(sealed.begin() + PREFIX.size(), sealed.end());
    }
    // A test sets this to make every protect call fail.
    bool refuse = false;

  private:
    static constexpr std::string_view PREFIX = "sealed:";
};

// A full record for the save tests. The device name holds a non-ASCII letter, quotes and a tab, so
// the written text must escape some of them and keep the others.
AgentConfig paired(std::optional<std::string> token) {
    AgentConfig c;
    c.api_base = "https://app.example.test";
    c.device_id = "dev-1";
    c.shop = "corner-shop.myshopify.com";
    c.device_name = "Büro \"Lager\"\t2";
    c.token = std::move(token);
    c.poll_wait = 25;
    return c;
}

// One file text and the record expected from loading it. The name becomes the test's suffix.
struct LoadCase {
    const char* name;
    std::string file;
    AgentConfig expected;
};

// A default record with only the base, the poll wait and the token set, since these are the fields
// most load cases vary.
AgentConfig with(std::string api_base, std::uint64_t poll_wait = DEFAULT_POLL_WAIT,
                 std::optional<std::string> token = std::nullopt) {
    AgentConfig c;
    c.api_base = std::move(api_base);
    c.poll_wait = poll_wait;
    c.token = std::move(token);
    return c;
}

class LoadAgentConfig : public ::testing::TestWithParam<LoadCase> {};

// Each case writes its text to config.json and loads it through the prefix protection.
TEST_P(LoadAgentConfig, GivesTheRecordOrTheWholeDefault) {
    TempFolder dir;
    write_file(dir / "config.json", GetParam().file);
    PrefixProtection protection;
    EXPECT_EQ(load_agent_config(dir / "config.json", protection), GetParam().expected);
}

// The all-default record, which is expected whenever a file is refused as a whole.
const AgentConfig DEFAULT{};

// A file is refused whole in any of these cases: poll_wait is not a plain unsigned integer up to
// 18446744073709551615; a known field has the wrong type or appears twice; or the text is not one
// strict JSON object (byte-order mark, trailing text, comment, bad UTF-8, array, bare number,
// empty). Unknown keys may hold anything. A null token is no token. A token string is opened as a
// sealed value, or else kept as a plain token of the bfd_ form with no blank or control byte, or
// else dropped while the rest loads.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadAgentConfig,
    ::testing::Values(
        LoadCase{"only_poll_wait", R"({"poll_wait":7})", with("", 7)},
        LoadCase{"empty_object", "{}", DEFAULT},
        LoadCase{
            "all_fields",
            R"({"api_base":"https://a","device_id":"d","shop":"s","device_name":"Büro","poll_wait":0})",
            [] {
                // A poll_wait of 0 is kept as given and is not replaced by the default.
                AgentConfig c = with("https://a", 0);
                c.device_id = "d";
                c.shop = "s";
                c.device_name = "Büro";
                return c;
            }()},
        LoadCase{"poll_wait_as_digit_string", R"({"api_base":"https://a","poll_wait":"7"})",
                 DEFAULT},
        LoadCase{"poll_wait_with_fraction", R"({"api_base":"https://a","poll_wait":7.0})", DEFAULT},
        LoadCase{"poll_wait_with_exponent", R"({"api_base":"https://a","poll_wait":7e0})", DEFAULT},
        LoadCase{"poll_wait_negative", R"({"api_base":"https://a","poll_wait":-1})", DEFAULT},
        LoadCase{"poll_wait_minus_zero", R"({"api_base":"https://a","poll_wait":-0})", DEFAULT},
        LoadCase{"poll_wait_null", R"({"api_base":"https://a","poll_wait":null})", DEFAULT},
        LoadCase{"poll_wait_max", R"({"poll_wait":18446744073709551615})",
                 with("", 18446744073709551615ull)},
        LoadCase{"poll_wait_above_max",
                 R"({"api_base":"https://a","poll_wait":18446744073709551616})", DEFAULT},
        LoadCase{"shop_null", R"({"api_base":"https://a","shop":null})", DEFAULT},
        LoadCase{"api_base_number", R"({"api_base":5})", DEFAULT},
        LoadCase{"extra_object_and_array",
                 R"({"api_base":"https://a","extra":{"x":[1,{}]},"more":[null,true]})",
                 with("https://a")},
        LoadCase{"extra_key_with_huge_number", R"({"api_base":"https://a","extra":1e400})",
                 with("https://a")},
        LoadCase{"extra_key_with_repeated_inner_key",
                 R"({"api_base":"https://a","extra":{"k":1,"k":2}})", with("https://a")},
        LoadCase{"extra_key_twice", R"({"api_base":"https://a","extra":1,"extra":2})",
                 with("https://a")},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF{\"api_base\":\"https://a\"}", DEFAULT},
        LoadCase{"api_base_twice", R"({"api_base":"https://a","api_base":"https://b"})", DEFAULT},
        LoadCase{"token_null", R"({"api_base":"https://a","token":null})", with("https://a")},
        LoadCase{"token_number", R"({"api_base":"https://a","token":5})", DEFAULT},
        LoadCase{"trailing_blanks", "{\"api_base\":\"https://a\"} \t\r\n", with("https://a")},
        LoadCase{"trailing_text", R"({"api_base":"https://a"} x)", DEFAULT},
        LoadCase{"second_value", R"({"api_base":"https://a"}{})", DEFAULT},
        LoadCase{"comment", "{\"api_base\":\"https://a\"}// note", DEFAULT},
        LoadCase{"not_utf8", "{\"api_base\":\"https://a\",\"shop\":\"\xC3\x28\"}", DEFAULT},
        LoadCase{"not_json", "api_base=https://a", DEFAULT},
        LoadCase{"array_form", R"(["https://a","d","s","n",null,7])", DEFAULT},
        LoadCase{"a_number", "7", DEFAULT}, LoadCase{"empty_file", "", DEFAULT},
        LoadCase{"keys_are_case_sensitive", R"({"API_BASE":"https://a"})", DEFAULT},
        LoadCase{"escaped_key", R"({"api\u005fbase":"https://a"})", with("https://a")},
        LoadCase{"protected_token",
                 R"({"api_base":"https://a","token":"c2VhbGVkOmJmZF9zZWNyZXQ="})",
                 with("https://a", 20, "bfd_secret")},
        LoadCase{"legacy_plain_token", R"({"api_base":"https://a","token":"bfd_plain123"})",
                 with("https://a", 20, "bfd_plain123")},
        LoadCase{"legacy_token_of_only_the_prefix", R"({"token":"bfd_"})", with("", 20, "bfd_")},
        // A damaged protected value (valid base64 that does not open) is no token.
        LoadCase{"unopenable_base64", R"({"api_base":"https://a","token":"aGVsbG8="})",
                 with("https://a")},
        // Opens, but not into text.
        LoadCase{"opens_into_invalid_utf8", R"({"api_base":"https://a","token":"c2VhbGVkOv8="})",
                 with("https://a")},
        LoadCase{"plain_without_prefix", R"({"api_base":"https://a","token":"secret"})",
                 with("https://a")},
        LoadCase{"prefix_in_capitals", R"({"api_base":"https://a","token":"BFD_x"})",
                 with("https://a")},
        LoadCase{"plain_with_blank", R"({"api_base":"https://a","token":"bfd_a b"})",
                 with("https://a")},
        LoadCase{"plain_with_control", R"({"api_base":"https://a","token":"bfd_a\r\nX-Evil: 1"})",
                 with("https://a")},
        LoadCase{"plain_with_leading_blank", R"({"api_base":"https://a","token":" bfd_a"})",
                 with("https://a")}),
    [](const auto& p) { return std::string(p.param.name); });

// A missing file, even one in a missing folder, loads as the default record: poll wait 20 and not
// paired.
TEST(LoadAgentConfigFile, MissingFileGivesTheDefault) {
    TempFolder dir;
    PrefixProtection protection;
    AgentConfig c = load_agent_config(dir / "nothing" / "config.json", protection);
    EXPECT_EQ(c, AgentConfig{});
    EXPECT_EQ(c.poll_wait, 20u);
    EXPECT_FALSE(c.is_paired());
}

// A truncated file loads as the default, and the loader leaves its bytes unchanged on disk.
TEST(LoadAgentConfigFile, CorruptFileIsLeftAsItWas) {
    TempFolder dir;
    const std::string corrupt = "{\"api_base\":\"https://a\",\"device_id\":";
    write_file(dir / "config.json", corrupt);
    PrefixProtection protection;
    EXPECT_EQ(load_agent_config(dir / "config.json", protection), AgentConfig{});
    EXPECT_EQ(read_file(dir / "config.json"), corrupt);
}

// In the golden text, fields are indented by two spaces in a fixed order that is not sorted.
// Non-ASCII is written as raw UTF-8, quotes and the tab are escaped, the token is written as
// base64 of the sealed bytes, and no line feed follows the closing brace.
TEST(AgentConfigFileText, GoldenWithToken) {
    PrefixProtection protection;
    auto text = agent_config_file_text(paired("bfd_secret"), protection);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n"
              "  \"api_base\": \"https://app.example.test\",\n"
              "  \"device_id\": \"dev-1\",\n"
              "  \"shop\": \"corner-shop.myshopify.com\",\n"
              "  \"device_name\": \"B\xC3\xBCro \\\"Lager\\\"\\t2\",\n"
              "  \"token\": \"c2VhbGVkOmJmZF9zZWNyZXQ=\",\n"
              "  \"poll_wait\": 25\n"
              "}");
}

TEST(AgentConfigFileText, NoTokenKeyWithoutAToken) {
    PrefixProtection protection;
    AgentConfig c;
    c.device_name = "a\\b\x01";
    auto text = agent_config_file_text(c, protection);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n"
              "  \"api_base\": \"\",\n"
              "  \"device_id\": \"\",\n"
              "  \"shop\": \"\",\n"
              "  \"device_name\": \"a\\\\b\\u0001\",\n"
              "  \"poll_wait\": 20\n"
              "}");
}

// save must write exactly the text that agent_config_file_text gives, end on the brace, keep the
// plain token out of the file, and reload to an equal record.
TEST(AgentConfigSave, WritesTheExactBytesAndReloadsEqual) {
    TempFolder dir;
    PrefixProtection protection;
    const auto path = dir / "config.json";
    AgentConfig c = paired("bfd_secret");
    ASSERT_TRUE(c.save(path, protection).ok());
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes, agent_config_file_text(c, protection).value());
    EXPECT_EQ(bytes.back(), '}');
    EXPECT_EQ(bytes.find("bfd_secret"), std::string::npos)
        << "the token must not stand in the file in plain text";
    EXPECT_EQ(load_agent_config(path, protection), c);
}

// A poll_wait of 10000 round-trips. With no token, the word token appears nowhere in the file.
TEST(AgentConfigSave, RoundTripsWithoutToken) {
    TempFolder dir;
    PrefixProtection protection;
    AgentConfig c = paired(std::nullopt);
    c.poll_wait = 10000;
    ASSERT_TRUE(c.save(dir / "config.json", protection).ok());
    EXPECT_EQ(read_file(dir / "config.json").find("token"), std::string::npos);
    EXPECT_EQ(load_agent_config(dir / "config.json", protection), c);
}

// save creates every missing folder on the path.
TEST(AgentConfigSave, CreatesMissingFolders) {
    TempFolder dir;
    PrefixProtection protection;
    const auto path = dir / "roaming" / "com.example" / "deep" / "config.json";
    ASSERT_TRUE(paired(std::nullopt).save(path, protection).ok());
    EXPECT_EQ(load_agent_config(path, protection), paired(std::nullopt));
}

// None of the longer old content survives the save. Afterwards the folder holds only config.json,
// so no extra file is left beside it.
TEST(AgentConfigSave, ReplacesAnExistingFileWholeAndLeavesNoTemporaryFile) {
    TempFolder dir;
    PrefixProtection protection;
    const auto path = dir / "config.json";
    write_file(path, std::string(4096, 'x'));
    AgentConfig c;
    ASSERT_TRUE(c.save(path, protection).ok());
    EXPECT_EQ(read_file(path), agent_config_file_text(c, protection).value());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// A plain file where a folder must go makes folder creation fail. The error carries a nonzero OS
// code and a message, and display gives the message followed by the code.
TEST(AgentConfigSave, FolderThatCannotBeCreatedGivesTheOsError) {
    TempFolder dir;
    PrefixProtection protection;
    write_file(dir / "blocker", "a file where a folder should be");
    auto r = AgentConfig{}.save(dir / "blocker" / "sub" / "config.json", protection);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().code, 0);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().display(),
              r.error().message + " (os error " + std::to_string(r.error().code) + ")");
}

// A folder with content in the file's place makes the final move fail. That folder is left
// standing and no other entry remains in dir.
TEST(AgentConfigSave, FailedReplaceLeavesNoTemporaryFile) {
    TempFolder dir;
    PrefixProtection protection;
    // A folder in the file's place: the new text is written, but cannot be moved there.
    std::filesystem::create_directories(dir / "config.json" / "inside");
    auto r = AgentConfig{}.save(dir / "config.json", protection);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().code, 0);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json" / "inside"));
}

// The token is protected before anything is written. When protection fails, the old file keeps its
// bytes and the protection's code and message pass through to the error.
TEST(AgentConfigSave, TokenThatCannotBeProtectedWritesNothing) {
    TempFolder dir;
    PrefixProtection protection;
    protection.refuse = true;
    const auto path = dir / "config.json";
    write_file(path, "{\"poll_wait\":7}");
    auto r = paired("bfd_secret").save(path, protection);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "protection refused (os error 13)");
    EXPECT_EQ(read_file(path), "{\"poll_wait\":7}");
}

TEST(OsErrorDisplay, MessageThenNumber) {
    EXPECT_EQ((OsError{2, "No such file or directory"}.display()),
              "No such file or directory (os error 2)");
}

// api_base alone does not make the record paired; once device_id is also set, it is. clone gives
// an equal record.
TEST(AgentConfigRecord, PairedNeedsDeviceIdAndApiBase) {
    AgentConfig c;
    c.api_base = "https://a";
    EXPECT_FALSE(c.is_paired());
    c.device_id = "d";
    EXPECT_TRUE(c.is_paired());
    EXPECT_EQ(c.clone(), c);
}

}  // namespace
}  // namespace bfp
