/*
 * Reads JSON record fields by kind into FieldValues, either from object members by key
 * (read_members) or from an array by position (read_values). read_field checks one value's type,
 * absent_field decides what a missing key means, and both collection readers stop at the first
 * FieldError. Flag fields may be absent. Optional text and number fields may be absent or null.
 */
#include "json/record_fields.h"

namespace bfp::json {
namespace {

// Only Flag has a default. An absent flag leaves the FieldValue as default-constructed.
bool has_default(FieldKind kind) {
    return kind == FieldKind::Flag;
}

bool is_optional(FieldKind kind) {
    return kind == FieldKind::OptionalText || kind == FieldKind::OptionalU64;
}

FieldError refused(FieldError::Kind why, std::string_view key, FieldKind kind, const Value& found) {
    return FieldError{.kind = why, .key = std::string(key), .field = kind, .found = found};
}

}  // namespace

Result<FieldValue, FieldError> read_field(const Value& v, std::string_view key, FieldKind kind) {
    FieldValue out;
    // Null is accepted only for the optional kinds; for Text, Flag or U64 it fails below as
    // WrongType.
    if (v.is_null() && is_optional(kind))
        return out;
    switch (kind) {
        case FieldKind::Text:
        case FieldKind::OptionalText:
            if (!v.is_string())
                return make_err(refused(FieldError::Kind::WrongType, key, kind, v));
            out.text = v.get<std::string>();
            return out;
        case FieldKind::Flag:
            if (!v.is_boolean())
                return make_err(refused(FieldError::Kind::WrongType, key, kind, v));
            out.flag = v.get<bool>();
            return out;
        case FieldKind::U64:
        case FieldKind::OptionalU64:
            if (v.is_number_unsigned()) {
                out.number = v.get<std::uint64_t>();
                return out;
            }
            if (v.is_number_integer()) {
                // The parser keeps non-negative integers unsigned; "-0" is the one signed zero.
                if (v.get<std::int64_t>() == 0) {
                    out.number = 0;
                    return out;
                }
                // Any other signed integer is below zero, so -3 fails as Negative rather than
                // WrongType.
                return make_err(refused(FieldError::Kind::Negative, key, kind, v));
            }
            // Floats, including 2.0, fail as WrongType.
            return make_err(refused(FieldError::Kind::WrongType, key, kind, v));
    }
    return out;
}

Result<FieldValue, FieldError> absent_field(std::string_view key, FieldKind kind) {
    if (has_default(kind) || is_optional(kind))
        return FieldValue{};
    return make_err(
        FieldError{.kind = FieldError::Kind::Missing, .key = std::string(key), .field = kind});
}

Result<std::vector<FieldValue>, FieldError> read_members(std::span<const Member> members,
                                                         std::span<const FieldSpec> fields) {
    // Indexed like fields. A member whose key is not among fields is skipped.
    std::vector<FieldValue> out(fields.size());
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != m.key)
                continue;
            // A key given twice fails as Duplicate, even when both of its values are valid.
            if (seen[i])
                return make_err(FieldError{
                    .kind = FieldError::Kind::Duplicate, .key = m.key, .field = fields[i].kind});
            auto v = read_field(m.value, m.key, fields[i].kind);
            if (!v)
                return make_err(std::move(v).error());
            out[i] = std::move(v).value();
            seen[i] = true;
        }
    }
    // After all members are read, each field never seen is checked. A required one fails as
    // Missing, and the rest keep a default FieldValue.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen[i])
            continue;
        if (auto absent = absent_field(fields[i].key, fields[i].kind); !absent)
            return make_err(std::move(absent).error());
    }
    return out;
}

Result<std::vector<FieldValue>, FieldError> read_values(std::span<const Value> values,
                                                        std::span<const FieldSpec> fields) {
    std::vector<FieldValue> out(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Past the end of the values, a Flag keeps its default and any other kind fails as TooFew.
        // For example, 2 values for 3 fields ending in U64 give length 2 and fields 3.
        if (i >= values.size()) {
            if (has_default(fields[i].kind))
                continue;
            return make_err(
                FieldError{.kind = FieldError::Kind::TooFew, .length = i, .fields = fields.size()});
        }
        auto v = read_field(values[i], fields[i].key, fields[i].kind);
        if (!v)
            return make_err(std::move(v).error());
        out[i] = std::move(v).value();
    }
    // Extra values fail as TooMany only after every field has been read, so a bad field's error is
    // reported first.
    if (values.size() > fields.size()) {
        return make_err(FieldError{
            .kind = FieldError::Kind::TooMany, .length = values.size(), .fields = fields.size()});
    }
    return out;
}

}  // namespace bfp::json
