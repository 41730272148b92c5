/*
 * Reads one record's fields, given either as a JSON object or as an array in declaration order,
 * and turns record_fields failures into the error text of the job and API replies. open checks the
 * record's shape once: none of the record's own keys may be repeated in an object, and an array's
 * length must equal the field count. It then keeps only a pointer to the value, so the value must
 * outlive the reader. Each getter finds the raw value with find, reads it through read_one, and
 * narrows it further where needed (optional_u32 bounds a u64).
 */
#include "json/record_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record_fields.h"

namespace bfp::json {
namespace {

// Names the found value's JSON type in the wording of the error texts; signed and unsigned
// integers share one name, so a negative number reads as "an integer".
const char* type_name(const Value& v) {
    if (v.is_null())
        return "null";
    if (v.is_boolean())
        return "a boolean";
    if (v.is_number_integer())  // signed and unsigned alike
        return "an integer";
    if (v.is_number_float())
        return "a number";
    if (v.is_string())
        return "a string";
    if (v.is_array())
        return "an array";
    if (v.is_object())
        return "an object";
    return "an unknown value";
}

// One field read for the job and API replies, in their wording: the key
// named, the found value by its type (a negative integer is a wrong type).
Result<FieldValue, std::string> read_one(const Value* v, std::string_view key, FieldKind kind) {
    // A null pointer means the key is absent and goes to absent_field, which gives none for
    // optional kinds and Missing for required ones; a present value, a JSON null included, goes to
    // read_field.
    auto f = v ? read_field(*v, key, kind) : absent_field(key, kind);
    if (f)
        return std::move(f).value();
    const FieldError& e = f.error();
    if (e.kind == FieldError::Kind::Missing)
        return make_err("missing field `" + e.key + "`");
    // Every failure but Missing is worded as a wrong type, Negative included. Only the two text
    // kinds expect a string; every other kind expects an unsigned integer. Example: -3 for an
    // OptionalU64 key `n` gives "invalid type: an integer, expected an unsigned integer for `n`".
    const bool text = kind == FieldKind::Text || kind == FieldKind::OptionalText;
    return make_err(std::string("invalid type: ") + type_name(e.found) + ", expected " +
                    (text ? "a string" : "an unsigned integer") + " for `" + e.key + "`");
}

}  // namespace

Result<RecordReader, std::string> RecordReader::open(
    const Value& value, std::string_view record, std::initializer_list<std::string_view> fields) {
    std::vector<std::string> names(fields.begin(), fields.end());
    if (value.is_object()) {
        // Only a repeat of one of the record's own keys fails; repeats of keys the record does not
        // list are ignored, as unknown keys are. repeated_keys reads parse_strict's note, so a
        // value not built by parse_strict shows no repeats here.
        for (const std::string& key : repeated_keys(value)) {
            if (std::find(names.begin(), names.end(), key) != names.end())
                return make_err("duplicate field `" + key + "`");
        }
        return RecordReader(&value, std::string(record), std::move(names));
    }
    if (value.is_array()) {
        // One value per field, the optional ones included.
        if (value.size() != names.size()) {
            // Example: [1,2] for a record "Job" of three fields gives "invalid length 2, expected
            // Job with 3 elements".
            return make_err("invalid length " + std::to_string(value.size()) + ", expected " +
                            std::string(record) + " with " + std::to_string(names.size()) +
                            " elements");
        }
        return RecordReader(&value, std::string(record), std::move(names));
    }
    // A scalar record fails here, e.g. a string gives "invalid type: a string, expected Job".
    return make_err(std::string("invalid type: ") + type_name(value) + ", expected " +
                    std::string(record));
}

const Value* RecordReader::find(std::string_view key) const {
    // An object is searched by key. An array is searched by the key's position among the declared
    // fields, so a key that was not declared gives null, the same as an absent field.
    if (v_->is_object()) {
        auto it = v_->find(std::string(key));
        return it == v_->end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] == key)
            return i < v_->size() ? &(*v_)[i] : nullptr;
    }
    return nullptr;
}

Result<std::string, std::string> RecordReader::text(std::string_view key) const {
    auto f = read_one(find(key), key, FieldKind::Text);
    if (!f)
        return make_err(std::move(f).error());
    return std::move(*f->text);
}

Result<std::optional<std::string>, std::string> RecordReader::optional_text(
    std::string_view key) const {
    auto f = read_one(find(key), key, FieldKind::OptionalText);
    if (!f)
        return make_err(std::move(f).error());
    return std::move(f->text);
}

Result<std::optional<std::uint64_t>, std::string> RecordReader::optional_u64(
    std::string_view key) const {
    auto f = read_one(find(key), key, FieldKind::OptionalU64);
    if (!f)
        return make_err(std::move(f).error());
    return f->number;
}

Result<std::optional<std::uint32_t>, std::string> RecordReader::optional_u32(
    std::string_view key) const {
    auto wide = optional_u64(key);
    if (!wide)
        return make_err(std::move(wide).error());
    if (!wide->has_value())
        return std::optional<std::uint32_t>{};
    // The u64 read has already handled absent, null and wrong types; a value above 4294967295
    // fails with the value named. Example: 4294967296 for `port` gives "invalid value: 4294967296,
    // expected u32 for `port`".
    if (**wide > 0xFFFFFFFFull) {
        return make_err("invalid value: " + std::to_string(**wide) + ", expected u32 for `" +
                        std::string(key) + "`");
    }
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**wide)};
}

}  // namespace bfp::json
