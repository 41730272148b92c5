#include "json/strict_json.h"

#include "json/decode_bounds.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bfp::json {
namespace {

// The member holding an object's repeated keys: "\xFF" never starts a
// parsed key, which is always UTF-8.
constexpr std::string_view PARSE_NOTE = "\xFFrepeated keys";

// Builds the value as nlohmann's own DOM parser does, noting each object's
// repeated keys. A key is repeated when the object being built holds it
// already, so no key set is kept beside it; nlohmann's callback parser, which
// re-scans the parent container at every closing brace, made arrays of
// objects quadratic. Nesting and the number of values are held to the
// build's bounds as they come, before anything is built past them.
class StrictBuilder {
  public:
    explicit StrictBuilder(Value& root) : root_(root) {}

    std::optional<std::string> failure;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Value::number_integer_t v) { return put(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return put(v); }
    bool string(Value::string_t& v) { return put(std::move(v)); }
    bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (!open(Value::value_t::object))
            return false;
        repeated_.emplace_back();
        return true;
    }
    bool key(Value::string_t& k) {
        auto& members = open_.back()->get_ref<Value::object_t&>();
        auto [slot, added] = members.try_emplace(std::move(k));
        if (!added)
            repeated_.back().push_back(slot->first);
        slot_ = &slot->second;
        return true;
    }
    bool end_object() {
        if (!repeated_.back().empty())
            (*open_.back())[std::string(PARSE_NOTE)] = std::move(repeated_.back());
        repeated_.pop_back();
        open_.pop_back();
        bounds_.close();
        return true;
    }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_array() {
        open_.pop_back();
        bounds_.close();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        failure = e.what();
        return false;
    }

  private:
    // Where the next complete value goes: the root, the end of the open
    // array, or the member of the open object whose key came last (a repeated
    // key's earlier value is replaced, the last one kept).
    Value& next_slot() {
        if (open_.empty())
            return root_;
        if (open_.back()->is_array())
            return open_.back()->get_ref<Value::array_t&>().emplace_back();
        return *slot_;
    }
    template <class T>
    bool put(T&& v) {
        if (auto past = bounds_.scalar())
            return refuse(std::move(*past));
        next_slot() = Value(std::forward<T>(v));
        return true;
    }
    bool open(Value::value_t type) {
        if (auto past = bounds_.open())
            return refuse(std::move(*past));
        Value& slot = next_slot();
        slot = Value(type);
        open_.push_back(&slot);
        return true;
    }
    bool refuse(std::string why) {
        failure = std::move(why);
        return false;
    }

    Value& root_;
    DecodeBounds bounds_;
    // The containers being read, innermost last; an open array's element is
    // never reached through it while the array grows.
    std::vector<Value*> open_;
    Value* slot_ = nullptr;
    // Per open object, innermost last: its keys given again, in order.
    std::vector<std::vector<std::string>> repeated_;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a JSON number token is beyond the range of a double. from_chars,
// unlike strtod, ignores the locale; out of range is then told apart from
// too small by where the first significant digit stands.
bool too_large_for_double(std::string_view token) {
    double value = 0;
    const char* last = token.data() + token.size();
    auto [stop, ec] = std::from_chars(token.data(), last, value);
    if (ec != std::errc::result_out_of_range || stop != last)
        return false;
    std::size_t i = token.starts_with('-') ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        significant = significant || token[i] != '0';
        if (significant)
            ++magnitude;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && is_digit(token[i]); ++i) {
            if (significant)
                continue;
            if (token[i] != '0')
                significant = true;
            else
                --magnitude;
        }
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        const bool negative = ++i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        for (; i < token.size() && is_digit(token[i]); ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Calls found(at, end) for each number token beyond the range of a double.
template <class Found>
void for_each_too_large(std::string_view text, Found found) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && !is_digit(c))
            continue;
        std::size_t end = i + 1;
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                     text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
            ++end;
        }
        if (too_large_for_double(text.substr(i, end - i)))
            found(i, end);
        i = end - 1;
    }
}

const char* type_name(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "a boolean";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
            return "an integer";
        case Value::value_t::number_float:
            return "a number";
        case Value::value_t::string:
            return "a string";
        case Value::value_t::array:
            return "an array";
        case Value::value_t::object:
            return "an object";
        default:
            return "an unknown value";
    }
}

}  // namespace

Result<Value, std::string> parse_strict(std::string_view text) {
    // nlohmann skips a UTF-8 byte-order mark; a file that starts with one is not plain JSON.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        return make_err(std::string("byte-order mark before the JSON value"));
    }
    // Copied only when a number needs rewriting: a copy would be one more
    // body's worth of memory for every reply.
    bool finite = true;
    for_each_too_large(text, [&](std::size_t, std::size_t) { finite = false; });
    std::string rewritten;
    if (!finite) {
        rewritten = with_finite_numbers(text);
        text = rewritten;
    }
    Value root;
    StrictBuilder builder(root);
    const char* first = text.data();
    if (!Value::sax_parse(first, first + text.size(), &builder, Value::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false)) {
        return make_err(builder.failure.value_or("malformed JSON"));
    }
    return root;
}

std::string with_finite_numbers(std::string_view text) {
    std::string out(text);
    for_each_too_large(text, [&](std::size_t at, std::size_t end) {
        // Every such token has at least five bytes ("2e308"), six with a sign.
        const std::string_view largest = text[at] == '-' ? "-1e308" : "1e308";
        out.replace(at, largest.size(), largest);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + largest.size()),
                  out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    });
    return out;
}

std::vector<std::string> repeated_keys(const Value& object) {
    if (!object.is_object())
        return {};
    auto it = object.find(std::string(PARSE_NOTE));
    if (it == object.end() || !it->is_array())
        return {};
    return it->get<std::vector<std::string>>();
}

bool is_parse_note(std::string_view key) {
    return key == PARSE_NOTE;
}

Result<RecordReader, std::string> RecordReader::open(
    const Value& value, std::string_view record, std::initializer_list<std::string_view> fields) {
    std::vector<std::string> names(fields.begin(), fields.end());
    if (value.is_object()) {
        for (const std::string& key : repeated_keys(value)) {
            if (std::find(names.begin(), names.end(), key) != names.end())
                return make_err("duplicate field `" + key + "`");
        }
        return RecordReader(&value, std::string(record), std::move(names));
    }
    if (value.is_array()) {
        // One value per field, the optional ones included.
        if (value.size() != names.size()) {
            return make_err("invalid length " + std::to_string(value.size()) + ", expected " +
                            std::string(record) + " with " + std::to_string(names.size()) +
                            " elements");
        }
        return RecordReader(&value, std::string(record), std::move(names));
    }
    return make_err(std::string("invalid type: ") + type_name(value) + ", expected " +
                    std::string(record));
}

const Value* RecordReader::find(std::string_view key) const {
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
    const Value* v = find(key);
    if (!v)
        return make_err("missing field `" + std::string(key) + "`");
    if (!v->is_string()) {
        return make_err(std::string("invalid type: ") + type_name(*v) +
                        ", expected a string for `" + std::string(key) + "`");
    }
    return v->get<std::string>();
}

Result<std::optional<std::string>, std::string> RecordReader::optional_text(
    std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null())
        return std::optional<std::string>{};
    if (!v->is_string()) {
        return make_err(std::string("invalid type: ") + type_name(*v) +
                        ", expected a string for `" + std::string(key) + "`");
    }
    return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<std::uint64_t>, std::string> RecordReader::optional_u64(
    std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null())
        return std::optional<std::uint64_t>{};
    if (v->is_number_unsigned())
        return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
    // nlohmann stores non-negative integers as unsigned; a signed one is negative
    // unless it was written as "-0".
    if (v->is_number_integer() && v->get<std::int64_t>() == 0)
        return std::optional<std::uint64_t>{0};
    return make_err(std::string("invalid type: ") + type_name(*v) +
                    ", expected an unsigned integer for `" + std::string(key) + "`");
}

Result<std::optional<std::uint32_t>, std::string> RecordReader::optional_u32(
    std::string_view key) const {
    auto wide = optional_u64(key);
    if (!wide)
        return make_err(std::move(wide).error());
    if (!wide->has_value())
        return std::optional<std::uint32_t>{};
    if (**wide > 0xFFFFFFFFull) {
        return make_err("invalid value: " + std::to_string(**wide) + ", expected u32 for `" +
                        std::string(key) + "`");
    }
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**wide)};
}

std::string compact(const Value& v) {
    return v.dump(-1, ' ', false, Value::error_handler_t::strict);
}

}  // namespace bfp::json
