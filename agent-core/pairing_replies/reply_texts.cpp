/*
 * Words pairing-reply failures in one fixed form. Parser diagnostics become short phrases with a
 * position suffix, found values are described by JSON type and content, and field errors name the
 * key, the expected kind or the expected length. The readers call reply_text with a ReadFailure
 * when the text failed, and with a FieldError plus the array form's name when a field was refused.
 * Their visitors also call describe_value and position_suffix directly.
 */
#include "pairing_replies/reply_texts.h"

#include <charconv>

#include "util/debug_quote.h"

namespace bfp::pairing {
namespace {

// Shortest fixed notation, with ".0" added to whole numbers, e.g. 3.0 prints "3" then becomes
// "3.0", and 2.5 stays "2.5". A value whose fixed text overflows the buffer, such as 1e300, falls
// back to std::to_string with six decimals. The 'n' and 'i' keep nan and inf unsuffixed.
std::string float_text(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
    if (s.find_first_of(".ni") == std::string::npos)
        s += ".0";
    return s;
}

// The parser's own text without its prefix; the end of the text gets the
// plain "EOF while parsing …" wording.
std::string syntax_message(std::string_view what) {
    if (const auto colon = what.find(": ");
        what.find("parse error") != std::string_view::npos && colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
    }
    // An unclosed string is named as such only when the message does not also speak of the end of
    // input; that case is worded below by what was being parsed.
    if (what.find("missing closing quote") != std::string_view::npos &&
        what.find("unexpected end of input") == std::string_view::npos) {
        return "EOF while parsing a string";
    }
    if (what.find("unexpected end of input") != std::string_view::npos) {
        if (what.find("while parsing object") != std::string_view::npos)
            return "EOF while parsing an object";
        if (what.find("while parsing array") != std::string_view::npos)
            return "EOF while parsing a list";
        return "EOF while parsing a value";
    }
    // A complete value followed by more text, e.g. "{} x", is reported only as trailing
    // characters.
    if (what.find("expected end of input") != std::string_view::npos)
        return "trailing characters";
    return std::string(what);
}

// Text and OptionalText both fall through to "a string", and an optional u64 is worded as plain
// u64.
std::string expected_kind(json::FieldKind kind) {
    if (kind == json::FieldKind::Flag)
        return "a boolean";
    if (kind == json::FieldKind::U64 || kind == json::FieldKind::OptionalU64)
        return "u64";
    return "a string";
}

}  // namespace

std::string position_suffix(json::TextPosition p) {
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

std::string describe_value(const json::Value& v) {
    using json::Value;
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // nlohmann holds non-negative integers as unsigned and negative ones as signed, so both
        // cases give the same wording, e.g. integer `-1` and integer `7`.
        case Value::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Value::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Value::value_t::number_float:
            return "floating point `" + float_text(v.get<double>()) + "`";
        case Value::value_t::string:
            return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Value::value_t::object:
            return "map";
        case Value::value_t::array:
            return "sequence";
        default:
            return "unknown value";
    }
}

std::string reply_text(const json::ReadFailure& failure) {
    using Kind = json::ReadFailure::Kind;
    switch (failure.kind) {
        case Kind::ByteOrderMark:
            // The mark is where a value should start.
            return "expected value" + position_suffix({1, 1});
        case Kind::Syntax:
            return syntax_message(failure.what) + position_suffix(failure.at);
        case Kind::Bound:
            return failure.what + position_suffix(failure.at);
        // A visitor's text already carries its own position, so none is added.
        case Kind::Refused:
            return failure.what;
    }
    // Reached only for a kind outside the enumerators.
    return failure.what;
}

std::string reply_text(const json::FieldError& error, std::string_view array_record) {
    using Kind = json::FieldError::Kind;
    switch (error.kind) {
        case Kind::Missing:
            return "missing field `" + error.key + "`";
        case Kind::Duplicate:
            return "duplicate field `" + error.key + "`";
        case Kind::WrongType:
            return "invalid type: " + describe_value(error.found) + ", expected " +
                   expected_kind(error.field);
        case Kind::Negative:
            return "invalid value: " + describe_value(error.found) + ", expected u64";
        // Too few values name the whole record through array_record; too many give only the field
        // count, e.g. length 3 against 1 field reads "invalid length 3, expected 1 element in
        // sequence".
        case Kind::TooFew:
            return "invalid length " + std::to_string(error.length) + ", expected " +
                   std::string(array_record);
        case Kind::TooMany:
            return "invalid length " + std::to_string(error.length) + ", expected " +
                   std::to_string(error.fields) + (error.fields == 1 ? " element" : " elements") +
                   " in sequence";
    }
    // Reached only for a kind outside the enumerators.
    return "invalid record";
}

}  // namespace bfp::pairing
