#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"
#include "util/result.h"

// The reader behind the pairing replies. Its failure texts are shown to users
// (the status poll shows them), so they follow one fixed wording:
// "invalid type: {found}, expected {what}", "missing field `{}`",
// "duplicate field `{}`", "invalid length {}, expected {}".
namespace bfp::pairing {

using json::Value;

struct Member {
    std::string key;
    Value value;
};

// Where the reader stood: line from 1, column = bytes read on that line.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};
// " at line {} column {}".
std::string position_suffix(TextPosition p);

// The found value of a type error:
//   null | boolean `true` | integer `-1` | floating point `2.5` | string "x" | map | sequence
std::string describe_value(const Value& v);

// Hooks for the top level of one JSON text; each returns a failure text to stop.
class TopLevelVisitor {
  public:
    virtual ~TopLevelVisitor() = default;
    // The top-level value is an object or an array.
    virtual void begin(bool /*is_array*/) {}
    virtual std::optional<std::string> scalar(const Value& value, TextPosition end) = 0;
    virtual std::optional<std::string> member(std::string key, Value value, TextPosition key_end,
                                              TextPosition value_end) = 0;
    virtual std::optional<std::string> element(Value value, TextPosition end) = 0;
    virtual std::optional<std::string> end(TextPosition end) = 0;
};

// Exactly one JSON value followed only by blanks (space, tab, LF, CR). Members
// of the top-level object reach the visitor one by one in document order, a key
// given twice included. Failures of the text itself end with the position.
Result<void, std::string> read_top_level(std::string_view text, TopLevelVisitor& visitor);

enum class FieldKind {
    Text,          // a string, required
    OptionalText,  // a string or null; absent gives none
    Flag,          // true or false; absent gives false
    U64,           // an integer 0..2^64-1, required
    OptionalU64,   // such an integer or null; absent gives none
};

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
};

struct FieldValue {
    std::optional<std::string> text;
    bool flag = false;
    std::optional<std::uint64_t> number;
};

// The object form: known keys read in document order (a repeat or a wrong type
// fails there), other keys skipped; then the first missing required field fails.
Result<std::vector<FieldValue>, std::string> read_object_fields(const std::vector<Member>& members,
                                                                std::span<const FieldSpec> fields);

// The array form: the values in declaration order. record names the form in the
// failure for too few values ("struct T with 5 elements").
Result<std::vector<FieldValue>, std::string> read_array_fields(std::span<const Value> values,
                                                               std::span<const FieldSpec> fields,
                                                               std::string_view record);

// A record read whole from a JSON text, as an object or as the array form.
// record names it in type errors ("struct T"), array_record in length errors.
Result<std::vector<FieldValue>, std::string> read_record(std::string_view text,
                                                         std::string_view record,
                                                         std::string_view array_record,
                                                         std::span<const FieldSpec> fields);

}  // namespace bfp::pairing
