#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

// The fields of a record read by kind, with failures as values that each
// caller words: RecordReader words them for the job and API replies (the key
// named, the found value by its type), the pairing replies their own way.
namespace bfp::json {

using Value = nlohmann::json;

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

struct FieldError {
    enum class Kind {
        Missing,    // a required field is absent
        Duplicate,  // a field's key is given twice
        WrongType,  // found is not of the field's kind
        Negative,   // found is a negative integer for an unsigned field
        TooFew,     // the array form ends before field `length` (which has no default)
        TooMany,    // the array form holds `length` values for `fields` fields
    };
    Kind kind;
    std::string key{};  // the field, but for TooFew and TooMany
    FieldKind field = FieldKind::Text;
    Value found{};
    std::size_t length = 0;
    std::size_t fields = 0;
};

// One value read as a field of kind (key names it in the failure); null for
// an optional field gives none.
Result<FieldValue, FieldError> read_field(const Value& value, std::string_view key, FieldKind kind);
// The field when its key is absent: none, false, or Missing.
Result<FieldValue, FieldError> absent_field(std::string_view key, FieldKind kind);

// A member of an object as its text gave it, a key given twice included.
struct Member {
    std::string key;
    Value value;
};

// The object form from its members in document order: the fields' keys read
// as they come (a repeat or a wrong type fails there), other keys skipped;
// then the first missing required field fails.
Result<std::vector<FieldValue>, FieldError> read_members(std::span<const Member> members,
                                                         std::span<const FieldSpec> fields);

// The array form: the values in declaration order; a field past the end
// fails unless it has a default (a flag), then a value past the last field.
Result<std::vector<FieldValue>, FieldError> read_values(std::span<const Value> values,
                                                        std::span<const FieldSpec> fields);

}  // namespace bfp::json
