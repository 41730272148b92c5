/*
 * Tests the field readers of a record. read_field checks one value against a FieldKind.
 * read_members reads an object's members by key against a table of FieldSpec, and read_values
 * reads an array by position against the same table. Each failure is a FieldError whose kind says
 * why, together with the key and the refused value, or the array length and field count. FIELDS is
 * shared by both record forms: a required text, a flag and an optional unsigned number, in that
 * order, so result indices 0, 1 and 2 follow it.
 */
#include "json/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace bfp::json {
namespace {

using Kind = FieldError::Kind;

constexpr std::array<FieldSpec, 3> FIELDS{{
    {"t", FieldKind::Text},
    {"f", FieldKind::Flag},
    {"n", FieldKind::OptionalU64},
}};

// Gives read_members the object's members in the order the parsed Value iterates them.
std::vector<Member> members(const char* text) {
    std::vector<Member> out;
    const Value v = Value::parse(text);
    for (const auto& [key, value] : v.items())
        out.push_back(Member{key, value});
    return out;
}

TEST(ReadField, TellsWhyAValueIsRefused) {
    struct Case {
        const char* value;
        FieldKind kind;
        std::optional<Kind> error;  // none: read
    };
    for (const Case& c : std::initializer_list<Case>{
             {R"("x")", FieldKind::Text, std::nullopt},
             {"null", FieldKind::Text, Kind::WrongType},
             {"null", FieldKind::OptionalText, std::nullopt},
             {"1", FieldKind::OptionalText, Kind::WrongType},
             {"true", FieldKind::Flag, std::nullopt},
             {"null", FieldKind::Flag, Kind::WrongType},
             {"18446744073709551615", FieldKind::U64, std::nullopt},
             {"-0", FieldKind::U64, std::nullopt},
             {"-1", FieldKind::U64, Kind::Negative},
             {"2.5", FieldKind::U64, Kind::WrongType},
             {"null", FieldKind::U64, Kind::WrongType},
             {"null", FieldKind::OptionalU64, std::nullopt},
         }) {
        SCOPED_TRACE(c.value);
        const Value v = Value::parse(c.value);
        auto r = read_field(v, "k", c.kind);
        // A case passes exactly when no error is expected; a refusal must also echo the key it was
        // asked for and the value it saw.
        ASSERT_EQ(r.ok(), !c.error);
        if (c.error) {
            EXPECT_EQ(r.error().kind, *c.error);
            EXPECT_EQ(r.error().key, "k");
            EXPECT_EQ(r.error().found, v);
        }
    }
    // Minus zero is not only accepted as unsigned but reads as 0.
    EXPECT_EQ(read_field(Value::parse("-0"), "k", FieldKind::U64)->number, 0u);
}

// The object form fails at the first of its keys that is given twice or
// holds a wrong type, in the order of the text; then at a missing field.
TEST(ReadMembers, ReadsInDocumentOrder) {
    struct Case {
        std::vector<Member> members;
        Kind error;
        const char* key;
    };
    // one is the wrong type for both "t" and "f", while text is right for "t".
    const Value one = 1u;
    const Value text = "x";
    // Traced: in t, n, n, f the second "n" is met before "f", so Duplicate at n wins over the
    // wrong type at f; with f before the repeat the wrong type is met first. A missing "t" is
    // reported only after every member has passed, and the unknown "x" never fails.
    for (const Case& c : std::initializer_list<Case>{
             {{{"n", one}, {"t", one}}, Kind::WrongType, "t"},
             {{{"t", one}, {"t", text}}, Kind::WrongType, "t"},
             {{{"t", text}, {"t", one}}, Kind::Duplicate, "t"},
             {{{"t", text}, {"n", one}, {"n", one}, {"f", one}}, Kind::Duplicate, "n"},
             {{{"t", text}, {"f", one}, {"n", one}, {"n", one}}, Kind::WrongType, "f"},
             {{{"x", one}, {"f", Value(true)}}, Kind::Missing, "t"},
         }) {
        auto r = read_members(c.members, FIELDS);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.error);
        EXPECT_EQ(r.error().key, c.key);
    }
    // The unknown key "x" is skipped although its object has a "t" of the wrong type; the absent
    // flag reads false and the absent number as no value.
    auto r = read_members(members(R"({"x":{"t":1},"t":"a"})"), FIELDS);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].text, "a");
    EXPECT_FALSE((*r)[1].flag);
    EXPECT_FALSE((*r)[2].number.has_value());
}

// The array form: each field's value in turn, a missing flag taking its
// default; then values past the last field.
TEST(ReadValues, ReadsInDeclarationOrder) {
    struct Case {
        const char* values;
        Kind error;
        std::size_t length;
    };
    // Traced: for ["a"] the flag past the end takes its default, so the shortfall is met at the
    // third field and length is 2; for [] it is met at the first, 0. The optional number still
    // needs a value, so ["a",true] falls short at 2 as well. ["a",1,1,2] fails at the flag before
    // its extra value is counted.
    for (const Case& c : std::initializer_list<Case>{
             {"[]", Kind::TooFew, 0},
             {R"(["a"])", Kind::TooFew, 2},
             {R"(["a",true])", Kind::TooFew, 2},
             {R"(["a",true,1,2])", Kind::TooMany, 4},
             {R"(["a",1,1,2])", Kind::WrongType, 0},
         }) {
        SCOPED_TRACE(c.values);
        const Value v = Value::parse(c.values);
        auto r = read_values(v.get_ref<const Value::array_t&>(), FIELDS);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.error);
        // Length and field count are checked only for the two count errors.
        if (c.error != Kind::WrongType) {
            EXPECT_EQ(r.error().length, c.length);
            EXPECT_EQ(r.error().fields, FIELDS.size());
        }
    }
    const Value v = Value::parse(R"(["a",true,7])");
    auto r = read_values(v.get_ref<const Value::array_t&>(), FIELDS);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].text, "a");
    EXPECT_TRUE((*r)[1].flag);
    // All three values are given, so the flag and number are taken as written rather than
    // defaulted.
    EXPECT_EQ((*r)[2].number, 7u);
}

}  // namespace
}  // namespace bfp::json
