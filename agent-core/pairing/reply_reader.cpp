/*
 * Streams one JSON text through nlohmann's SAX parser and hands the top level to a TopLevelVisitor
 * piece by piece: each top-level member or element is built fully and passed on with the position
 * where it ended, while the top-level container itself is never built. CountingIterator records
 * how many bytes the parser has consumed, and TopLevelSax turns that count into a line and column
 * for failure texts. read_object_fields and read_array_fields then map the collected members or
 * values onto FieldSpec lists, and read_record joins both steps through RecordCollector. Every
 * handler that fails stores its text and returns false, which stops the parser.
 */
#include "pairing/reply_reader.h"

#include "json/decode_bounds.h"
#include "util/debug_quote.h"

#include <charconv>
#include <cstdio>
#include <iterator>

namespace bfp::pairing {
namespace {

// Lets the position of the parser be known at each event: the parser reads the
// text through this iterator, which records how far it got.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // read points at the counter that both end iterators and the TopLevelSax share; every
    // increment rewrites it.
    CountingIterator(const char* p, const char* begin, std::size_t* read)
        : p_(p), begin_(begin), read_(read) {}
    reference operator*() const { return *p_; }
    // The count is the bytes consumed from begin, which here() reads at each event.
    CountingIterator& operator++() {
        ++p_;
        *read_ = static_cast<std::size_t>(p_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Only the position is compared, which is how the parser finds the end of the text.
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

  private:
    const char* p_;
    const char* begin_;
    std::size_t* read_;
};

// Containers below the top level are built on stack_; a finished one is placed into its parent, or
// handed to the visitor when the parent is the top level.
class TopLevelSax {
  public:
    TopLevelSax(std::string_view text, TopLevelVisitor& visitor, const std::size_t& read)
        : text_(text), visitor_(visitor), read_(read) {}

    // The text read_top_level returns when parsing stops.
    std::optional<std::string> failure;

    bool null() { return scalar(Value(nullptr)); }
    bool boolean(bool v) { return scalar(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return scalar(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return scalar(Value(v)); }
    bool number_float(Value::number_float_t v, const std::string&) { return scalar(Value(v)); }
    bool string(std::string& v) { return scalar(Value(std::move(v))); }
    bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A top-level key is kept with its end position until its value completes; a nested key is
    // stored on the open container it belongs to.
    bool key(std::string& k) {
        if (stack_.empty()) {
            key_ = std::move(k);
            key_end_ = here();
        } else {
            stack_.back().key = std::move(k);
        }
        return true;
    }

    // The position comes from here(), so parse failures and visitor failures share one line and
    // column scheme.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(syntax_message(e.what()) + position_suffix(here()));
    }

  private:
    // A container being built, with the key its next value goes under when it is an object.
    struct Open {
        Value value;
        std::string key;
    };

    // The parser only moves forward, so the count goes on from where it
    // last stood: a top level of many members stays linear.
    TextPosition here() {
        const std::size_t n = std::min(read_, text_.size());
        for (; counted_ < n; ++counted_) {
            if (text_[counted_] == '\n') {
                ++line_;
                line_start_ = counted_ + 1;
            }
        }
        return TextPosition{line_, n - line_start_};
    }

    bool fail(std::string text) {
        failure = std::move(text);
        return false;
    }
    bool check(std::optional<std::string> f) { return f ? fail(std::move(*f)) : true; }

    // Only bound failures get the position appended here; visitor texts carry their own.
    bool within(std::optional<std::string> past) {
        return past ? fail(std::move(*past) + position_suffix(here())) : true;
    }

    // A complete value at depth: top scalar, top member/element, or nested.
    bool scalar(Value v) {
        if (!within(bounds_.scalar()))
            return false;
        // A scalar as the whole text goes straight to the visitor.
        if (!top_open_)
            return check(visitor_.scalar(v, here()));
        return place(std::move(v));
    }
    bool place(Value v) {
        if (!stack_.empty()) {
            Open& parent = stack_.back();
            if (parent.value.is_array()) {
                parent.value.push_back(std::move(v));
            } else {
                // In a nested object a repeated key overwrites the earlier value; only top-level
                // repeats reach the visitor.
                parent.value[parent.key] = std::move(v);
            }
            return true;
        }
        if (top_is_array_)
            return check(visitor_.element(std::move(v), here()));
        return check(visitor_.member(std::move(key_), std::move(v), key_end_, here()));
    }
    bool open(Value container) {
        if (!within(bounds_.open()))
            return false;
        // The first container opened is the top level: it is announced to the visitor and not
        // pushed.
        if (!top_open_) {
            top_open_ = true;
            top_is_array_ = container.is_array();
            visitor_.begin(top_is_array_);
            return true;
        }
        stack_.push_back(Open{std::move(container), {}});
        return true;
    }
    bool close() {
        // Bounds are released before the stack is checked, so every open has a matching close.
        bounds_.close();
        // An empty stack means the top-level container has closed.
        if (stack_.empty())
            return check(visitor_.end(here()));
        Value done = std::move(stack_.back().value);
        stack_.pop_back();
        return place(std::move(done));
    }

    // The parser's own text without its prefix; the end of the text gets the
    // plain "EOF while parsing …" wording.
    static std::string syntax_message(std::string_view what) {
        // Drops the parser's prefix up to the first ": ", but only for its parse error texts.
        if (const auto colon = what.find(": ");
            what.find("parse error") != std::string_view::npos && colon != std::string_view::npos) {
            what.remove_prefix(colon + 2);
        }
        if (what.find("missing closing quote") != std::string_view::npos &&
            what.find("unexpected end of input") == std::string_view::npos) {
            return "EOF while parsing a string";
        }
        // Must come before the "expected end of input" test, since "unexpected end of input"
        // contains that phrase too.
        if (what.find("unexpected end of input") != std::string_view::npos) {
            if (what.find("while parsing object") != std::string_view::npos)
                return "EOF while parsing an object";
            if (what.find("while parsing array") != std::string_view::npos)
                return "EOF while parsing a list";
            return "EOF while parsing a value";
        }
        // Something follows a complete value.
        if (what.find("expected end of input") != std::string_view::npos)
            return "trailing characters";
        return std::string(what);
    }

    std::string_view text_;
    TopLevelVisitor& visitor_;
    // Reference to the counter the iterators update; it must outlive the parse.
    const std::size_t& read_;
    bool top_open_ = false;
    bool top_is_array_ = false;
    std::string key_;
    TextPosition key_end_;
    // Nested containers under construction, innermost last.
    std::vector<Open> stack_;
    // The bounds of every JSON reply: the pairing replies are read here,
    // never through json::parse_strict.
    json::DecodeBounds bounds_;
    // State of the incremental line count in here(): bytes already scanned, current line, and
    // where that line starts.
    std::size_t counted_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// Fixed notation, with ".0" added when the text has no point and is not nan or inf: 3.0 gives
// "3.0". A value too long for the buffer falls back to std::to_string, whose text always has a
// point.
std::string float_text(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
    if (s.find_first_of(".ni") == std::string::npos)
        s += ".0";
    return s;
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
}

// A null is accepted only by the optional kinds and then gives an empty value; any other value is
// read as the required kind.
Result<FieldValue, std::string> read_field(const Value& v, FieldKind kind) {
    FieldValue out;
    switch (kind) {
        case FieldKind::OptionalText:
            if (v.is_null())
                return out;
            [[fallthrough]];
        case FieldKind::Text:
            if (!v.is_string())
                return make_err(invalid_type(v, "a string"));
            out.text = v.get<std::string>();
            return out;
        case FieldKind::Flag:
            if (!v.is_boolean())
                return make_err(invalid_type(v, "a boolean"));
            out.flag = v.get<bool>();
            return out;
        case FieldKind::OptionalU64:
            if (v.is_null())
                return out;
            [[fallthrough]];
        case FieldKind::U64:
            if (v.is_number_unsigned()) {
                out.number = v.get<std::uint64_t>();
                return out;
            }
            // A negative integer such as -1 gives "invalid value: integer `-1`, expected u64",
            // while a float gives an invalid type.
            if (v.is_number_integer()) {
                // The parser keeps non-negative integers unsigned; "-0" is the one signed zero.
                if (v.get<std::int64_t>() == 0) {
                    out.number = 0;
                    return out;
                }
                return make_err("invalid value: " + describe_value(v) + ", expected u64");
            }
            return make_err(invalid_type(v, "u64"));
    }
    // Reached by no listed kind; every case returns inside the switch.
    return out;
}

// Only a Flag may be missing in the array form; the optional kinds still need a value there, even
// if it is null.
bool has_default(FieldKind kind) {
    return kind == FieldKind::Flag;
}
// What the object form lets go missing.
bool may_be_absent(FieldKind kind) {
    return kind == FieldKind::Flag || kind == FieldKind::OptionalText ||
           kind == FieldKind::OptionalU64;
}

// Gathers the whole top level for read_record without checking anything; a top-level scalar fails
// with the record's name, e.g. "expected struct T".
class RecordCollector : public TopLevelVisitor {
  public:
    explicit RecordCollector(std::string_view record) : record_(record) {}
    std::vector<Member> members;
    std::vector<Value> elements;
    bool is_array = false;

    std::optional<std::string> scalar(const Value& v, TextPosition end) override {
        return invalid_type(v, record_) + position_suffix(end);
    }
    std::optional<std::string> member(std::string key, Value value, TextPosition,
                                      TextPosition) override {
        members.push_back(Member{std::move(key), std::move(value)});
        return std::nullopt;
    }
    void begin(bool array) override { is_array = array; }
    std::optional<std::string> element(Value value, TextPosition) override {
        elements.push_back(std::move(value));
        return std::nullopt;
    }
    std::optional<std::string> end(TextPosition) override { return std::nullopt; }

  private:
    std::string_view record_;
};

}  // namespace

std::string position_suffix(TextPosition p) {
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Signed and unsigned integers are both worded "integer"; strings are quoted by debug_quoted.
std::string describe_value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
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

// text is a local copy that the parser and sax read for the whole call; the view it is made from
// need not stay valid afterwards.
Result<void, std::string> read_top_level(std::string_view original, TopLevelVisitor& visitor) {
    // The parser would skip a byte-order mark silently; it is not part of JSON.
    if (original.substr(0, 3) == "\xEF\xBB\xBF")
        return make_err("expected value" + position_suffix({1, 1}));
    // A number beyond a double would fail the whole text, even inside a
    // skipped value; the rewrite keeps every other byte where it was.
    const std::string text = json::with_finite_numbers(original);
    std::size_t read = 0;
    TopLevelSax sax(text, visitor, read);
    const char* begin = text.data();
    CountingIterator first(begin, begin, &read);
    CountingIterator last(begin + text.size(), begin, &read);
    // strict=true makes anything after the value a failure; comments are not allowed.
    const bool ok = Value::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
    if (ok)
        return {};
    // The fallback covers a stop without a stored failure text.
    return make_err(sax.failure.value_or("malformed JSON"));
}

// Each member is compared against every spec; unknown keys match none and are skipped. A duplicate
// or type failure carries no position. Missing fields are checked in declaration order, so
// {"token":"a"} against PairResponse fails with "missing field `device_id`".
Result<std::vector<FieldValue>, std::string> read_object_fields(const std::vector<Member>& members,
                                                                std::span<const FieldSpec> fields) {
    std::vector<FieldValue> out(fields.size());
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != m.key)
                continue;
            if (seen[i])
                return make_err("duplicate field `" + m.key + "`");
            auto v = read_field(m.value, fields[i].kind);
            if (!v)
                return make_err(std::move(v).error());
            out[i] = std::move(v).value();
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && !may_be_absent(fields[i].kind)) {
            return make_err("missing field `" + std::string(fields[i].key) + "`");
        }
    }
    return out;
}

// Field failures are found before an excess of values. Example: fields (Flag, OptionalU64) and []
// skips the Flag, then fails with "invalid length 1, expected " + record; three values for two
// fields give "invalid length 3, expected 2 elements in sequence".
Result<std::vector<FieldValue>, std::string> read_array_fields(std::span<const Value> values,
                                                               std::span<const FieldSpec> fields,
                                                               std::string_view record) {
    std::vector<FieldValue> out(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= values.size()) {
            if (has_default(fields[i].kind))
                continue;
            return make_err("invalid length " + std::to_string(i) + ", expected " +
                            std::string(record));
        }
        auto v = read_field(values[i], fields[i].kind);
        if (!v)
            return make_err(std::move(v).error());
        out[i] = std::move(v).value();
    }
    if (values.size() > fields.size()) {
        return make_err("invalid length " + std::to_string(values.size()) + ", expected " +
                        std::to_string(fields.size()) +
                        (fields.size() == 1 ? " element" : " elements") + " in sequence");
    }
    return out;
}

// The array form is chosen by the top-level value alone, so [] and {} reach different failure
// wordings.
Result<std::vector<FieldValue>, std::string> read_record(std::string_view text,
                                                         std::string_view record,
                                                         std::string_view array_record,
                                                         std::span<const FieldSpec> fields) {
    RecordCollector collector(record);
    if (auto r = read_top_level(text, collector); !r)
        return make_err(std::move(r).error());
    if (collector.is_array)
        return read_array_fields(collector.elements, fields, array_record);
    return read_object_fields(collector.members, fields);
}

}  // namespace bfp::pairing
