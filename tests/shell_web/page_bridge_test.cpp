/*
 * Tests the bridge between the page and the host. parse_page_message reads an id, a command name
 * and an optional argument object. resolve_script, reject_script and emit_script build the script
 * text that calls window.__bfp on the page, with every text escaped to ASCII.
 */
#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace bfp::shell {
namespace {

TEST(PageMessage, ReadsIdCommandAndArguments) {
    auto m = parse_page_message(R"({"id":7,"cmd":"pair","args":{"code":"ABC"}})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().id, 7);
    EXPECT_EQ(m.value().cmd, "pair");
    EXPECT_EQ(*m.value().args, nlohmann::json({{"code", "ABC"}}));
}

TEST(PageMessage, MissingArgumentsAreAnEmptyObject) {
    auto m = parse_page_message(R"({"id":1,"cmd":"get_state"})");
    ASSERT_TRUE(m.ok());
    // With args absent, args points at an empty object rather than null.
    EXPECT_TRUE(m.value().args->is_object());
    EXPECT_TRUE(m.value().args->empty());
}

// has_id says whether the error still carries the request's id, as when the id is valid but the
// command or arguments are not; in those cases the id is 3.
struct BadMessage {
    const char* text;
    bool has_id;
};

TEST(PageMessage, RefusesMalformedMessages) {
    // The id must be a non-negative whole number; 9007199254740992 is 2^53, where JavaScript
    // numbers stop being exact, and it is refused.
    const BadMessage cases[] = {
        {"not json", false},
        {"[1,2]", false},
        {R"({"cmd":"get_state"})", false},
        {R"({"id":"1","cmd":"get_state"})", false},
        {R"({"id":-1,"cmd":"get_state"})", false},
        {R"({"id":1.5,"cmd":"get_state"})", false},
        {R"({"id":9007199254740992,"cmd":"get_state"})", false},
        {R"({"id":3})", true},
        {R"({"id":3,"cmd":5})", true},
        {R"({"id":3,"cmd":"pair","args":[1]})", true},
        {R"({"id":3,"cmd":"pair","args":"x"})", true},
    };
    for (const auto& c : cases) {
        auto m = parse_page_message(c.text);
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_EQ(m.error().id.has_value(), c.has_id) << c.text;
        if (c.has_id) {
            EXPECT_EQ(*m.error().id, 3) << c.text;
        }
    }
}

TEST(PageScript, ResolveCarriesTheResultAsOneValue) {
    EXPECT_EQ(resolve_script(4, R"({"a":[1,true,null]})"),
              R"(window.__bfp.resolve(4, {"a":[1,true,null]});)");
    EXPECT_EQ(resolve_script(5, "true"), "window.__bfp.resolve(5, true);");
}

TEST(PageScript, ResultThatIsNotJsonBecomesARejection) {
    // A result text that would otherwise end the call and run as script.
    EXPECT_EQ(resolve_script(6, "1); alert(1); (2"),
              R"(window.__bfp.reject(6, "the command's result is not JSON");)");
}

TEST(PageScript, TextsAreEscapedToAscii) {
    // Quotes, backslashes, line breaks, U+2028 and a closing script tag all
    // stay inside the string literal.
    std::string error = "bad \"shop\" \\ \n\xE2\x80\xA8</script>";
    EXPECT_EQ(reject_script(2, error),
              R"(window.__bfp.reject(2, "bad \"shop\" \\ \n\u2028</script>");)");
    EXPECT_EQ(resolve_script(3, "\"\xE2\x80\xA9\""), R"(window.__bfp.resolve(3, "\u2029");)");
}

TEST(PageScript, InvalidUtf8InAnErrorIsReplaced) {
    // Bytes that are not valid UTF-8 become U+FFFD.
    EXPECT_EQ(reject_script(1, "x\xff"), R"(window.__bfp.reject(1, "x\ufffd");)");
}

TEST(PageScript, EmitNamesTheEventAndCarriesThePayload) {
    // The payload is passed as a JSON string literal, so the page receives text, and a payload
    // that is not JSON gives no script at all.
    auto script = emit_script("agent-state", R"({"paired":false})");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(*script, R"(window.__bfp.emit("agent-state", "{\"paired\":false}");)");
    // Still ASCII only, whatever the record holds.
    EXPECT_EQ(*emit_script("agent-state", "{\"shop\":\"caf\u00e9\u2028\"}"),
              R"(window.__bfp.emit("agent-state", "{\"shop\":\"caf\\u00e9\\u2028\"}");)");
    EXPECT_FALSE(emit_script("agent-state", "{oops").has_value());
}

}  // namespace
}  // namespace bfp::shell
