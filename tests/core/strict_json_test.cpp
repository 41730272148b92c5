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
                      // Repeated keys and numbers beyond a double are left to the
                      // reader of each object (RecordReader).
                      ParseCase{R"({"a":1,"a":2})", true},
                      ParseCase{R"({"x":{"a":1,"a":2}})", true},
                      ParseCase{R"({"x":1e400,"y":-2E+999,"z":[1e-400]})", true},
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

// Unknown keys are skipped whatever their values; the record's own keys
// still may not be given twice, nor hold a number beyond a double.
TEST(RecordReader, SkippedValuesNeverFailButOwnKeysStayStrict) {
    struct Case {
        const char* text;
        const char* error;  // null: reads "x"
    };
    for (const Case& c : std::initializer_list<Case>{
             {R"({"a":"x","big":1e400,"neg":-1.5e999})", nullptr},
             {R"({"a":"x","extra":{"k":1,"k":2}})", nullptr},
             {R"({"a":"x","extra":[{"n":1e400,"n":[]}],"extra":0})", nullptr},
             {R"({"a":"y","a":"x"})", "duplicate field `a`"},
             {R"({"a":"x","b":1,"b":2})", "duplicate field `b`"},
             {R"({"a":"x","b":1e400})", "invalid type: a number, expected a string for `b`"},
         }) {
        SCOPED_TRACE(c.text);
        auto v = parse_strict(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        auto r = RecordReader::open(*v, "struct T", {"a", "b"});
        if (c.error) {
            if (r.ok()) {
                auto b = r->optional_text("b");
                ASSERT_FALSE(b.ok());
                EXPECT_EQ(b.error(), c.error);
            } else {
                EXPECT_EQ(r.error(), c.error);
            }
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->text("a").value(), "x");
    }
}

TEST(FiniteNumbers, OnlyNumbersBeyondADoubleChangeAndPositionsStay) {
    EXPECT_EQ(with_finite_numbers(R"([1e400,-1e400,1e-400,"1e400",2.5,1e308])"),
              R"([1e308,-1e308,1e-400,"1e400",2.5,1e308])");
    EXPECT_EQ(with_finite_numbers(R"({"a\"1e400":0.1e310})"), R"({"a\"1e400":1e308  })");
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
