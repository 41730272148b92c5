/*
 * Tests the strict JSON reader. parse_strict accepts exactly one value among blanks and builds the
 * same Value as the plain parser. It notes repeated object keys on the object that holds them,
 * keeping the last value, and refuses input past the build's depth and value bounds with fixed
 * messages. read_strict tells a TopLevelVisitor of each top-level event with text positions and
 * returns a ReadFailure that says what stopped it and where. RecordReader reads a parsed value as
 * a named record, in object or full array form. Inputs and messages are derived from
 * JSON_MAX_DEPTH and JSON_MAX_VALUES so the tests follow the build's bounds.
 */
#include "json/strict_json.h"
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"

namespace bfp::json {
namespace {

// One input text and whether parse_strict must accept it.
struct ParseCase {
    const char* text;
    bool ok;
};

class ParseStrict : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrict, AcceptsOneValueAndBlanksOnly) {
    auto r = parse_strict(GetParam().text);
    EXPECT_EQ(r.ok(), GetParam().ok) << GetParam().text;
}

// Refused: trailing text, a second value, a byte-order mark, a comment, empty input and a string
// holding a raw byte the reader rejects.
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

// The value as written, without parse_strict's notes.
Value without_notes(const Value& v) {
    // Rebuilds arrays and objects recursively, leaving out every key is_parse_note marks, so a
    // value can be compared with its expected compact text.
    if (v.is_array()) {
        Value out = Value::array();
        for (const Value& e : v)
            out.push_back(without_notes(e));
        return out;
    }
    // Scalars hold no notes and come back unchanged.
    if (!v.is_object())
        return v;
    Value out = Value::object();
    for (const auto& [key, value] : v.items()) {
        if (!is_parse_note(key))
            out[key] = without_notes(value);
    }
    return out;
}

// Repeated keys are noted on the object that holds them, never on its parent,
// its siblings or the objects inside it; the last value is kept.
TEST(ParseStrict, RepeatedKeysAreNotedOnTheirOwnObject) {
    struct Case {
        const char* text;
        const char* pointer;  // the object looked at
        std::vector<std::string> repeated;
        const char* kept;  // that object's value of its first repeated key, compact
    };
    // Traced: in {"a":1,"a":2,"b":0,"a":3} a is noted once per repeat, twice, and keeps 3; with b
    // and a each repeated once, the notes follow the order the repeats are met, b then a.
    for (const Case& c : std::initializer_list<Case>{
             {R"({"a":1,"x":{"a":2,"b":3,"b":4},"a":5})", "", {"a"}, "5"},
             {R"({"a":1,"x":{"a":2,"b":3,"b":4},"a":5})", "/x", {"b"}, "4"},
             {R"({"a":{"a":1},"b":{"a":2}})", "", {}, nullptr},
             {R"({"a":{"a":1},"b":{"a":2}})", "/b", {}, nullptr},
             {R"([{"k":1},{"k":2},{"k":3,"k":4},{"k":5}])", "/1", {}, nullptr},
             {R"([{"k":1},{"k":2},{"k":3,"k":4},{"k":5}])", "/2", {"k"}, "4"},
             {R"([{"k":1},{"k":2},{"k":3,"k":4},{"k":5}])", "/3", {}, nullptr},
             {R"({"a":1,"a":2,"b":0,"a":3})", "", {"a", "a"}, "3"},
             {R"({"b":1,"a":1,"b":2,"a":2})", "", {"b", "a"}, "2"},
             // A repeated key's earlier value goes, notes and all.
             {R"({"o":{"k":1,"k":2},"o":{"j":[{"m":0,"m":1}]}})", "", {"o"}, R"({"j":[{"m":1}]})"},
             {R"({"o":{"k":1,"k":2},"o":{"j":[{"m":0,"m":1}]}})", "/o", {}, nullptr},
             {R"({"o":{"k":1,"k":2},"o":{"j":[{"m":0,"m":1}]}})", "/o/j/0", {"m"}, "1"},
             {R"({"a":[1,2],"a":{"b":1}})", "", {"a"}, R"({"b":1})"},
             {R"([[{"x":[{"y":0,"y":{}}]}]])", "/0/0/x/0", {"y"}, "{}"},
             {R"([[{"x":[{"y":0,"y":{}}]}]])", "/0/0", {}, nullptr},
         }) {
        SCOPED_TRACE(std::string(c.text) + " at \"" + c.pointer + "\"");
        auto v = parse_strict(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        // An empty pointer names the root; "/2" names the third element of the root array.
        const Value& object = v->at(Value::json_pointer(c.pointer));
        EXPECT_EQ(repeated_keys(object), c.repeated);
        if (c.kept) {
            // Notes are stripped first so the kept value's own notes do not change its text.
            EXPECT_EQ(compact(without_notes(object.at(c.repeated.front()))), c.kept);
        }
    }
}

// Without repeated keys the value is the plain parser's, and a malformed text
// fails with the plain parser's own diagnostic.
TEST(ParseStrict, BuildsWhatThePlainParserBuilds) {
    for (const char* text : {
             R"({"jobs":[{"id":"j-1","copies":2},{"id":"j-2","printer":null},{}],"n":[]})",
             R"([0,-0,1.5e3,-2.5E-3,18446744073709551615,-9223372036854775808,true,false,null])",
             R"({"s":"\u00e9\ud83d\ude00\n\"\\","e":{},"a":[[],[{}],[[1]]]})",
             R"("top")",
             "42",
         }) {
        SCOPED_TRACE(text);
        auto v = parse_strict(text);
        ASSERT_TRUE(v.ok()) << v.error();
        // Comparing the compact text as well as the values also catches a difference in how a
        // value is written that equality alone would let pass.
        EXPECT_EQ(*v, Value::parse(text));
        EXPECT_EQ(compact(*v), compact(Value::parse(text)));
    }
    for (const char* text : {R"({"a":1,})", "[1,2", R"({"a" 1})", R"(["\u12"])", "[1]]", "nul",
                             "{\"a\":\"\x01\"}", "  "}) {
        SCOPED_TRACE(text);
        auto v = parse_strict(text);
        ASSERT_FALSE(v.ok());
        std::string plain;
        // The plain parser throws on each of these texts, and its message is the expected error;
        // if it did not throw, its dump would match no error and the case fails.
        try {
            plain = Value::parse(text).dump();
        } catch (const Value::exception& e) {
            plain = e.what();
        }
        EXPECT_EQ(v.error(), plain);
    }
}

// nested(3, "x") is [[[x]]].
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

const std::string TOO_DEEP =
    "nesting deeper than " + std::to_string(build::JSON_MAX_DEPTH) + " levels";
const std::string TOO_MANY = "more than " + std::to_string(build::JSON_MAX_VALUES) + " values";

// Nesting is read to the bound and refused past it, wherever it stands: in
// arrays, objects, a skipped value, or the earlier value of a repeated key.
TEST(ParseStrict, HoldsNestingToTheDepthBound) {
    constexpr std::size_t max = build::JSON_MAX_DEPTH;
    // max objects, one level each, around a 0; wrapping them in an array in the next case adds one
    // level.
    std::string objects;
    for (std::size_t i = 0; i < max; ++i)
        objects += R"({"a":)";
    objects += "0" + std::string(max, '}');
    struct Case {
        std::string name;
        std::string text;
        bool ok;
    };
    // The skipped member's array sits one level below the root object, so nested(max) there
    // reaches max + 1; likewise the first value of the repeated "jobs".
    const std::vector<Case> cases = {
        {"arrays at the bound", nested(max), true},
        {"arrays past it", nested(max + 1), false},
        {"objects at the bound", objects, true},
        {"objects past it", "[" + objects + "]", false},
        {"a skipped member past it", R"({"jobs":[],"x":)" + nested(max) + "}", false},
        {"a repeated key's earlier value past it", R"({"jobs":)" + nested(max) + R"(,"jobs":[]})",
         false},
        // The reply of 16,000,016 bytes that once took 500 MB to decode.
        {"8,000,000 levels", R"({"jobs":[],"x":)" + nested(8'000'000) + "}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = parse_strict(c.text);
        // A wrong success shows only the first 80 characters, since some inputs run to millions of
        // bytes.
        ASSERT_EQ(v.ok(), c.ok) << (v.ok() ? compact(*v).substr(0, 80) : v.error());
        if (!c.ok) {
            EXPECT_EQ(v.error(), TOO_DEEP);
        }
    }

    // At the bound the value is whole, the notes of repeated keys included.
    auto v = parse_strict(nested(max - 2, R"({"a":1,"a":{"b":0}})"));
    ASSERT_TRUE(v.ok()) << v.error();
    const Value* inner = &*v;
    // Descends through the max - 2 single-element arrays to the object.
    for (std::size_t i = 0; i + 2 < max; ++i) {
        ASSERT_TRUE(inner->is_array() && inner->size() == 1u) << i;
        inner = &inner->front();
    }
    EXPECT_EQ(repeated_keys(*inner), std::vector<std::string>{"a"});
    EXPECT_EQ(compact(inner->at("a")), R"({"b":0})");
}

// n values in all: an array and n - 1 of the item inside it.
std::string array_of(std::size_t n, std::string_view item) {
    // array_of(3, "0") is [0,0]: the array plus two zeros.
    std::string text = "[";
    for (std::size_t i = 0; i + 1 < n; ++i) {
        text += i ? "," : "";
        text += item;
    }
    return text + "]";
}

TEST(ParseStrict, ReadsValuesToTheValueBound) {
    // At the bound: one array and max - 1 zeros, so the array holds max - 1 elements.
    auto v = parse_strict(array_of(build::JSON_MAX_VALUES, "0"));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->size(), build::JSON_MAX_VALUES - 1);
    auto past = parse_strict(array_of(build::JSON_MAX_VALUES + 1, "0"));
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error(), TOO_MANY);
}

// Every value counts: containers, skipped values and a repeated key's
// earlier values too.
TEST(ParseStrict, RefusesValuesPastTheBoundWhereverTheyStand) {
    constexpr std::size_t max = build::JSON_MAX_VALUES;
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        // The root, "jobs", "x" and max - 2 objects.
        {"a skipped member", R"({"jobs":[],"x":)" + array_of(max - 1, "{}") + "}"},
        {"repeated keys",
         [&] {
             // max members all named k, plus the root, make max + 1 values, each repeat counted
             // even though it replaces the one before.
             std::string text = "{";
             for (std::size_t i = 0; i < max; ++i)
                 text += i ? R"(,"k":1)" : R"("k":1)";
             return text + "}";
         }()},
        // 15 MB that once took 500 MB to decode.
        {"5,000,000 empty objects", R"({"jobs":[],"x":)" + array_of(5'000'001, "{}") + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = parse_strict(c.text);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error(), TOO_MANY);
    }
}

TEST(ParseStrict, ReadsLongArraysOfObjects) {
    // Every hundredth job repeats its "id"; only those carry a note.
    constexpr int jobs = 20'000;
    std::string text = R"({"jobs":[)";
    for (int i = 0; i < jobs; ++i) {
        text += i ? "," : "";
        text += R"({"id":"j-)" + std::to_string(i) + R"(","type":"label","format":"zpl")";
        text += i % 100 == 0 ? R"(,"id":"again-)" + std::to_string(i) + "\"}" : "}";
    }
    text += "]}";
    auto many = parse_strict(text);
    ASSERT_TRUE(many.ok()) << many.error();
    const Value& list = many->at("jobs");
    ASSERT_EQ(list.size(), static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) {
        const bool repeats = i % 100 == 0;
        ASSERT_EQ(repeated_keys(list[i]),
                  repeats ? std::vector<std::string>{"id"} : std::vector<std::string>{})
            << i;
        // Jobs 0, 100, 200 and so on keep their second id, so job 100 reads again-100.
        ASSERT_EQ(list[i].at("id"), (repeats ? "again-" : "j-") + std::to_string(i)) << i;
    }
    // The root repeats nothing, so no note from inside jobs reaches it.
    EXPECT_TRUE(repeated_keys(*many).empty());
}

// Records each top-level event as "kind@line:column", and refuses at a
// member whose key is "stop".
class EventLog : public TopLevelVisitor {
  public:
    std::vector<std::string> events;

    void begin(bool is_array) override { events.push_back(is_array ? "array" : "object"); }
    std::optional<std::string> scalar(const Value& v, TextPosition end) override {
        return note("scalar " + compact(v), end);
    }
    std::optional<std::string> member(const std::string& key, const Value& v, TextPosition key_end,
                                      TextPosition value_end) override {
        // The key is logged even for a member that is then refused, so the log shows how far the
        // reader got.
        note("key " + key, key_end);
        // Returning a message refuses the member; read_strict then fails with kind Refused and
        // this text.
        if (key == "stop")
            return std::string("stopped");
        return note("member " + compact(v), value_end);
    }
    std::optional<std::string> element(const Value& v, TextPosition end) override {
        return note("element " + compact(v), end);
    }
    std::optional<std::string> end(TextPosition end) override { return note("end", end); }

  private:
    // Logs the event and returns no value, which lets the reader go on.
    std::optional<std::string> note(std::string what, TextPosition at) {
        events.push_back(what + "@" + std::to_string(at.line) + ":" + std::to_string(at.column));
        return std::nullopt;
    }
};

// The visitor hears of each top-level value once it is whole, a key given
// twice included, with where the reader stood; a number's end counts the
// byte read past it.
TEST(ReadStrict, ShowsTheTopLevelWithPositions) {
    struct Case {
        const char* text;
        std::vector<std::string> events;
    };
    // Traced: in {"a":1,"a":[2]} the first member ends at column 7 though 1 stands at 6, because
    // the comma had to be read to know the number was whole; [2] ends on its bracket at 14.
    for (const Case& c : std::initializer_list<Case>{
             {"5", {"scalar 5@1:1"}},
             {R"( "x")", {R"(scalar "x"@1:4)"}},
             {R"({"a":1,"a":[2]})",
              {"object", "key a@1:4", "member 1@1:7", "key a@1:10", "member [2]@1:14", "end@1:15"}},
             {"[1,\n{\"b\":0}]", {"array", "element 1@1:3", R"(element {"b":0}@2:7)", "end@2:8"}},
         }) {
        SCOPED_TRACE(c.text);
        EventLog log;
        auto v = read_strict(c.text, &log);
        ASSERT_TRUE(v.ok()) << v.error().what;
        EXPECT_EQ(log.events, c.events);
        // The visitor does not change the result: it equals parse_strict's value.
        EXPECT_EQ(*v, parse_strict(c.text).value());
    }
}

TEST(ReadStrict, TellsWhatStoppedItAndWhere) {
    struct Case {
        std::string text;
        ReadFailure::Kind kind;
        TextPosition at;
    };
    // The brackets are never closed, so the depth bound must stop the reader before the input runs
    // out.
    const std::string deep(build::JSON_MAX_DEPTH + 1, '[');
    // Traced: the refusal sits at 1:16, the end of "stop"'s value with the comma read past it,
    // because member is called only once the value is whole; the trailing comma before } is never
    // reached. The byte-order mark is reported at column 0, before any byte is read.
    for (const Case& c : std::initializer_list<Case>{
             {"\xEF\xBB\xBF{}", ReadFailure::Kind::ByteOrderMark, {1, 0}},
             {"{\n\"a\":", ReadFailure::Kind::Syntax, {2, 4}},
             {R"({"a":1} x)", ReadFailure::Kind::Syntax, {1, 9}},
             // The first level past the bound, after "[0," and its own level.
             {"[0," + deep, ReadFailure::Kind::Bound, {1, 3 + build::JSON_MAX_DEPTH}},
             {R"({"a":1,"stop":2,})", ReadFailure::Kind::Refused, {1, 16}},
         }) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EventLog log;
        auto v = read_strict(c.text, &log);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().kind, c.kind);
        EXPECT_EQ(v.error().at.line, c.at.line);
        EXPECT_EQ(v.error().at.column, c.at.column);
        if (c.kind == ReadFailure::Kind::Refused) {
            EXPECT_EQ(v.error().what, "stopped");
        }
    }
}

TEST(RecordReader, ReadsObjectAndArrayForms) {
    // Both forms give a = "x" and b = null; the object form may hold the unknown key zz and list
    // its keys in any order.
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
        // Where each error shows is not fixed: a repeated own key or a bad b may fail in open or
        // only when b is read, and either place passes.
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
    // Only numbers outside a double's range are clamped to ±1e308, written to the same width and
    // padded with spaces, so later error positions stay right: 0.1e310 becomes "1e308" plus two
    // spaces. 1e-400, and the same text inside a string, stay as written.
    EXPECT_EQ(with_finite_numbers(R"([1e400,-1e400,1e-400,"1e400",2.5,1e308])"),
              R"([1e308,-1e308,1e-400,"1e400",2.5,1e308])");
    EXPECT_EQ(with_finite_numbers(R"({"a\"1e400":0.1e310})"), R"({"a\"1e400":1e308  })");
}

TEST(RecordReader, TheArrayFormHoldsEveryValue) {
    // Also the optional fields: an array of the record's values has one per field.
    for (const char* text : {R"(["x"])", "[]", R"(["x",null,1])"}) {
        auto v = parse_strict(text);
        ASSERT_TRUE(v.ok());
        // Fewer values than fields, even when only optional ones are missing, or more values than
        // fields, are refused.
        EXPECT_FALSE(RecordReader::open(*v, "struct T", {"a", "b"}).ok()) << text;
    }
}

TEST(RecordReader, NumbersMustBeUnsignedIntegersInRange) {
    auto v = parse_strict(R"({"n":4294967296,"m":2.5,"k":-1,"e":1e3,"ok":4294967295})");
    ASSERT_TRUE(v.ok());
    // Traced: 4294967296 is one past the 32-bit maximum, so u32 refuses it while u64 takes it; 2.5
    // and -1 are refused, and 1e3 too although its value is whole, since a number written with an
    // exponent does not count as an integer here.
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
    // Keys come out sorted by bytes, so error precedes error_code and status comes last, whatever
    // order they were built in.
    EXPECT_EQ(compact(v), R"({"error":null,"error_code":null,"status":"printed"})");
}

}  // namespace
}  // namespace bfp::json
