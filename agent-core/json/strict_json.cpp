#include "json/strict_json.h"

#include "json/decode_bounds.h"

#include <algorithm>
#include <charconv>
#include <iterator>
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

// Lets the parser's position be known at each event: the parser reads the
// text through this iterator, which records how far it got.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, const char* begin, std::size_t* read)
        : p_(p), begin_(begin), read_(read) {}
    reference operator*() const { return *p_; }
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
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

  private:
    const char* p_;
    const char* begin_;
    std::size_t* read_;
};

// Line and column of the bytes read so far. The parser only moves forward,
// so the count goes on from where it last stood: a long text stays linear.
class PositionCounter {
  public:
    PositionCounter(std::string_view text, const std::size_t& read) : text_(text), read_(read) {}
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

  private:
    std::string_view text_;
    const std::size_t& read_;
    std::size_t counted_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// Builds the value as nlohmann's own DOM parser does, noting each object's
// repeated keys. A key is repeated when the object being built holds it
// already, so no key set is kept beside it; nlohmann's callback parser, which
// re-scans the parent container at every closing brace, made arrays of
// objects quadratic. Nesting and the number of values are held to the
// build's bounds as they come, before anything is built past them. A visitor
// hears of each top-level value as soon as it is whole.
class StrictBuilder {
  public:
    StrictBuilder(Value& root, PositionCounter& position, TopLevelVisitor* visitor)
        : root_(root), position_(position), visitor_(visitor) {}

    std::optional<ReadFailure> failure;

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
        if (visitor_ && open_.size() == 1) {
            top_key_ = &slot->first;
            key_end_ = position_.here();
        }
        return true;
    }
    bool end_object() {
        if (!repeated_.back().empty())
            (*open_.back())[std::string(PARSE_NOTE)] = std::move(repeated_.back());
        repeated_.pop_back();
        return close();
    }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(ReadFailure::Kind::Syntax, e.what());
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
            return fail(ReadFailure::Kind::Bound, std::move(*past));
        Value& slot = next_slot();
        slot = Value(std::forward<T>(v));
        if (visitor_ && open_.empty())
            return heard(visitor_->scalar(slot, position_.here()));
        return whole(slot);
    }
    bool open(Value::value_t type) {
        if (auto past = bounds_.open())
            return fail(ReadFailure::Kind::Bound, std::move(*past));
        Value& slot = next_slot();
        slot = Value(type);
        open_.push_back(&slot);
        if (visitor_ && open_.size() == 1)
            visitor_->begin(type == Value::value_t::array);
        return true;
    }
    bool close() {
        const Value& done = *open_.back();
        open_.pop_back();
        bounds_.close();
        if (visitor_ && open_.empty())
            return heard(visitor_->end(position_.here()));
        return whole(done);
    }
    // A member or element is whole; the visitor hears of those of the top level.
    bool whole(const Value& v) {
        if (!visitor_ || open_.size() != 1)
            return true;
        if (open_.back()->is_array())
            return heard(visitor_->element(v, position_.here()));
        return heard(visitor_->member(*top_key_, v, key_end_, position_.here()));
    }
    bool heard(std::optional<std::string> refusal) {
        return refusal ? fail(ReadFailure::Kind::Refused, std::move(*refusal)) : true;
    }
    bool fail(ReadFailure::Kind kind, std::string what) {
        failure = ReadFailure{kind, std::move(what), position_.here()};
        return false;
    }

    Value& root_;
    PositionCounter& position_;
    TopLevelVisitor* visitor_;
    DecodeBounds bounds_;
    // The containers being read, innermost last; an open array's element is
    // never reached through it while the array grows.
    std::vector<Value*> open_;
    Value* slot_ = nullptr;
    // Per open object, innermost last: its keys given again, in order.
    std::vector<std::vector<std::string>> repeated_;
    // The key of the top-level member being read, and where it ended.
    const std::string* top_key_ = nullptr;
    TextPosition key_end_;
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

}  // namespace

Result<Value, std::string> parse_strict(std::string_view text) {
    auto value = read_strict(text, nullptr);
    if (value)
        return std::move(value).value();
    ReadFailure& failure = value.error();
    if (failure.kind == ReadFailure::Kind::ByteOrderMark)
        return make_err(std::string("byte-order mark before the JSON value"));
    return make_err(std::move(failure.what));
}

Result<Value, ReadFailure> read_strict(std::string_view text, TopLevelVisitor* visitor) {
    // nlohmann skips a UTF-8 byte-order mark; a file that starts with one is not plain JSON.
    if (text.starts_with("\xEF\xBB\xBF"))
        return make_err(ReadFailure{ReadFailure::Kind::ByteOrderMark, {}, {}});
    // Copied only when a number needs rewriting: a copy would be one more
    // body's worth of memory for every reply. The rewrite keeps positions.
    bool finite = true;
    for_each_too_large(text, [&](std::size_t, std::size_t) { finite = false; });
    std::string rewritten;
    if (!finite) {
        rewritten = with_finite_numbers(text);
        text = rewritten;
    }
    Value root;
    std::size_t read = 0;
    PositionCounter position(text, read);
    StrictBuilder builder(root, position, visitor);
    const char* begin = text.data();
    CountingIterator first(begin, begin, &read);
    CountingIterator last(begin + text.size(), begin, &read);
    if (!Value::sax_parse(first, last, &builder, Value::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false)) {
        if (builder.failure)
            return make_err(std::move(*builder.failure));
        return make_err(ReadFailure{ReadFailure::Kind::Syntax, "malformed JSON", position.here()});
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

std::string compact(const Value& v) {
    return v.dump(-1, ' ', false, Value::error_handler_t::strict);
}

}  // namespace bfp::json
