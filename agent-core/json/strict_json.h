#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

namespace bfp::json {

using Value = nlohmann::json;

// Exactly one JSON value followed only by blanks (space, tab, LF, CR). A
// byte-order mark, a comment or trailing text fails; the error text is the
// reader's diagnostic. Unknown keys are skipped whatever their values, so two
// things that would fail a whole parse are left to the reader of each object:
// a key given twice there (the last value is kept; RecordReader::open and
// repeated_keys tell), and a number too large for a double (read as the
// largest double of its sign, a wrong type for every field of ours).
Result<Value, std::string> parse_strict(std::string_view text);

// Where the reader stood: line from 1, column = bytes read on that line. The
// parser reads one byte past a number to find its end, and that byte counts.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

// Hooks for the top level of one text, each called when what it names is
// whole; a hook returns a failure text to stop the reading there.
class TopLevelVisitor {
  public:
    virtual ~TopLevelVisitor() = default;
    // The top-level value is an object or an array.
    virtual void begin(bool /*is_array*/) {}
    virtual std::optional<std::string> scalar(const Value& value, TextPosition end) = 0;
    // Every member in document order, a key given twice included.
    virtual std::optional<std::string> member(const std::string& key, const Value& value,
                                              TextPosition key_end, TextPosition value_end) = 0;
    virtual std::optional<std::string> element(const Value& value, TextPosition end) = 0;
    virtual std::optional<std::string> end(TextPosition end) = 0;
};

// Why read_strict failed, for each caller to word.
struct ReadFailure {
    enum class Kind {
        ByteOrderMark,  // before the value
        Syntax,         // what: the parser's diagnostic
        Bound,          // what: the bound of DecodeBounds passed
        Refused,        // what: the visitor's failure text
    };
    Kind kind;
    std::string what;
    TextPosition at;
};

// parse_strict, showing the top level to a visitor (may be null) as it is read.
Result<Value, ReadFailure> read_strict(std::string_view text, TopLevelVisitor* visitor);

// The text with every number too large for a double replaced by the largest
// double of its sign, padded with blanks so that positions stay.
std::string with_finite_numbers(std::string_view text);

// The keys given more than once in an object parsed by parse_strict.
std::vector<std::string> repeated_keys(const Value& object);
// Whether a member is parse_strict's own note of repeated keys (never a key
// of any JSON text: it is not UTF-8); code walking all members skips it.
bool is_parse_note(std::string_view key);

// Compact text with keys in ascending byte order (nlohmann::json sorts them).
std::string compact(const Value& v);

}  // namespace bfp::json
