#include "json/strict_json.h"

#include <set>
#include <vector>

namespace bfp::json {
namespace {

// Signals a repeated key from inside the parser callback; never leaves parse_strict.
struct DuplicateKey {
    std::string key;
};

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
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return make_err(std::string("byte-order mark before the JSON value"));
    }
    std::vector<std::set<std::string>> keys;
    auto callback = [&keys](int /*depth*/, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Value::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Value::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
                    throw DuplicateKey{parsed.get<std::string>()};
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Value::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                            /*ignore_comments=*/false);
    } catch (const DuplicateKey& d) {
        return make_err("duplicate field `" + d.key + "`");
    } catch (const Value::exception& e) {
        return make_err(std::string(e.what()));
    }
}

Result<RecordReader, std::string> RecordReader::open(const Value& value, std::string_view record,
                                                     std::initializer_list<std::string_view> fields) {
    std::vector<std::string> names(fields.begin(), fields.end());
    if (value.is_object()) return RecordReader(&value, std::string(record), std::move(names));
    if (value.is_array()) {
        // One value per field, the optional ones included.
        if (value.size() != names.size()) {
            return make_err("invalid length " + std::to_string(value.size()) + ", expected " +
                            std::string(record) + " with " + std::to_string(names.size()) +
                            " elements");
        }
        return RecordReader(&value, std::string(record), std::move(names));
    }
    return make_err(std::string("invalid type: ") + type_name(value) + ", expected " + std::string(record));
}

const Value* RecordReader::find(std::string_view key) const {
    if (v_->is_object()) {
        auto it = v_->find(std::string(key));
        return it == v_->end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] == key) return i < v_->size() ? &(*v_)[i] : nullptr;
    }
    return nullptr;
}

Result<std::string, std::string> RecordReader::text(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return make_err("missing field `" + std::string(key) + "`");
    if (!v->is_string()) {
        return make_err(std::string("invalid type: ") + type_name(*v) + ", expected a string for `" +
                        std::string(key) + "`");
    }
    return v->get<std::string>();
}

Result<std::optional<std::string>, std::string> RecordReader::optional_text(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) {
        return make_err(std::string("invalid type: ") + type_name(*v) + ", expected a string for `" +
                        std::string(key) + "`");
    }
    return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<std::uint64_t>, std::string> RecordReader::optional_u64(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    if (v->is_number_unsigned()) return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
    // nlohmann stores non-negative integers as unsigned; a signed one is negative
    // unless it was written as "-0".
    if (v->is_number_integer() && v->get<std::int64_t>() == 0) return std::optional<std::uint64_t>{0};
    return make_err(std::string("invalid type: ") + type_name(*v) + ", expected an unsigned integer for `" +
                    std::string(key) + "`");
}

Result<std::optional<std::uint32_t>, std::string> RecordReader::optional_u32(std::string_view key) const {
    auto wide = optional_u64(key);
    if (!wide) return make_err(std::move(wide).error());
    if (!wide->has_value()) return std::optional<std::uint32_t>{};
    if (**wide > 0xFFFFFFFFull) {
        return make_err("invalid value: " + std::to_string(**wide) + ", expected u32 for `" + std::string(key) + "`");
    }
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**wide)};
}

std::string compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::strict); }

}  // namespace bfp::json
