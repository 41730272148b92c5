#include "json/strict_json.h"

#include <gtest/gtest.h>

namespace bfp::json {
namespace {

struct ParseCase {
    const char* text;
    bool ok;
};

class ParseStrict : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrict, AcceptsOneValueAndBlanksOnly) {
    auto r = parse_strict(GetParam().text);
    EXPECT_EQ(r.ok(), GetParam().ok) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStrict,
    ::testing::Values(ParseCase{R"({"a":1})", true}, ParseCase{" {\"a\":1} \t\r\n", true},
                      ParseCase{R"({"a":1,"a":2})", false},
                      ParseCase{R"({"x":{"a":1,"a":2}})", false},
                      ParseCase{R"([{"a":1},{"a":2}])", true}, ParseCase{R"({"a":1} x)", false},
                      ParseCase{R"({"a":1}{})", false}, ParseCase{"\xEF\xBB\xBF{}", false},
                      ParseCase{"{/*c*/\"a\":1}", false}, ParseCase{"", false},
                      ParseCase{"{\"a\":\"\xFF\"}", false}));

TEST(RecordReader, ReadsObjectAndArrayForms) {
    for (const char* text : {R"({"b":null,"a":"x","zz":[1,{}]})", R"(["x",null])"}) {
        auto v = parse_strict(text);
        ASSERT_TRUE(v.ok());
        auto r = RecordReader::open(*v, "struct T", {"a", "b"});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->text("a").value(), "x");
        EXPECT_FALSE(r->optional_text("b").value().has_value());
    }
}

TEST(RecordReader, TheArrayFormHoldsEveryValue) {
    // Also the optional fields: an array of the record's values has one per field.
    for (const char* text : {R"(["x"])", "[]", R"(["x",null,1])"}) {
        auto v = parse_strict(text);
        ASSERT_TRUE(v.ok());
        EXPECT_FALSE(RecordReader::open(*v, "struct T", {"a", "b"}).ok()) << text;
    }
}

TEST(RecordReader, NumbersMustBeUnsignedIntegersInRange) {
    auto v = parse_strict(R"({"n":4294967296,"m":2.5,"k":-1,"e":1e3,"ok":4294967295})");
    ASSERT_TRUE(v.ok());
    auto r = RecordReader::open(*v, "struct T", {"n", "m", "k", "e", "ok"}).value();
    EXPECT_FALSE(r.optional_u32("n").ok());
    EXPECT_TRUE(r.optional_u64("n").ok());
    EXPECT_FALSE(r.optional_u32("m").ok());
    EXPECT_FALSE(r.optional_u32("k").ok());
    EXPECT_FALSE(r.optional_u32("e").ok());
    EXPECT_EQ(r.optional_u32("ok").value(), 4294967295u);
}

TEST(Compact, WritesKeysInByteOrder) {
    Value v = {{"status", "printed"}, {"error", nullptr}, {"error_code", nullptr}};
    EXPECT_EQ(compact(v), R"({"error":null,"error_code":null,"status":"printed"})");
}

}  // namespace
}  // namespace bfp::json
