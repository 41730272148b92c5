/*
 * Turns the server's pairing replies into typed records and checks a received device token before
 * anything is stored. Each reader runs the strict JSON reader with a visitor. The visitor fails at
 * once on a top-level scalar and keeps only the object members that some field list names. The
 * record is then read from those kept members, or from the array's values for the array form, and
 * any failure is worded by the pairing reply texts. For the status poll, StatusVisitor also takes
 * the "status" tag, from the first array element or from the member of that key, and its index in
 * TAGS picks which field list and variant are read.
 */
#include "pairing_replies/pairing_replies.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "json/record_fields.h"
#include "json/strict_json.h"
#include "pairing_replies/reply_texts.h"

namespace bfp {
namespace {

using json::FieldKind;
using json::FieldSpec;
using json::FieldValue;
using json::TextPosition;
using json::Value;

// Each list gives a record's keys and kinds in positional order; the code below indexes the read
// values in this same order, so reordering an entry means changing the constructor that reads it.
constexpr std::array<FieldSpec, 5> PAIR_RESPONSE_FIELDS{{
    {"token", FieldKind::Text},
    {"device_id", FieldKind::Text},
    {"shop", FieldKind::Text},
    {"name", FieldKind::OptionalText},
    {"kind", FieldKind::OptionalText},
}};
constexpr std::array<FieldSpec, 2> PENDING_FIELDS{{
    {"seen", FieldKind::Flag},
    {"retry_in", FieldKind::OptionalU64},
}};
constexpr std::array<FieldSpec, 1> FAILED_FIELDS{{{"code", FieldKind::Text}}};
// Every start field is required, which is why read_agent_pairing_start dereferences all six
// without a check.
constexpr std::array<FieldSpec, 6> START_FIELDS{{
    {"request_id", FieldKind::Text},
    {"poll_token", FieldKind::Text},
    {"user_code", FieldKind::Text},
    {"browser_url", FieldKind::Text},
    {"expires_in", FieldKind::U64},
    {"interval", FieldKind::U64},
}};

// Named in the type error when a status reply is a bare scalar, e.g. `5` gives "invalid type:
// integer `5`, expected internally tagged enum AgentPairingStatus" followed by its position.
constexpr std::string_view STATUS_ENUM = "internally tagged enum AgentPairingStatus";
// A tag's index here is what deserialize_agent_pairing_status switches on: 0 pending, 1 failed,
// and 2 approved (the default case).
constexpr std::array<std::string_view, 3> TAGS{"pending", "failed", "approved"};

// Takes values in PAIR_RESPONSE_FIELDS order; the three Text fields are dereferenced because a
// required field missing from the reply has already failed the read, while name and kind stay
// optional.
PairResponse pair_response_from(std::vector<FieldValue> f) {
    return PairResponse{std::move(*f[0].text), std::move(*f[1].text), std::move(*f[2].text),
                        std::move(f[3].text), std::move(f[4].text)};
}

// Keeps the top-level members the reply's fields may read, in document order
// (the record is read once the text proved whole); a top-level scalar fails
// where it stands, as expected names it ("struct T").
class RecordVisitor : public json::TopLevelVisitor {
  public:
    // records: the field lists whose keys are kept.
    RecordVisitor(std::string_view expected,
                  std::initializer_list<std::span<const FieldSpec>> records)
        : expected_(expected), records_(records) {}

    // Kept members in document order; a kept key that appears twice is pushed twice, so the field
    // reader sees both.
    std::vector<json::Member> members;

    // A top-level scalar ends the read with this message, e.g. `true` read as a pair response
    // gives "invalid type: boolean `true`, expected struct PairResponse" plus the position where
    // it ended.
    std::optional<std::string> scalar(const Value& v, TextPosition end) override {
        return "invalid type: " + pairing::describe_value(v) + ", expected " +
               std::string(expected_) + pairing::position_suffix(end);
    }
    std::optional<std::string> member(const std::string& key, const Value& value, TextPosition,
                                      TextPosition) override {
        // Members that no field list names are dropped here, which is how unknown keys are
        // ignored.
        if (keeps(key))
            members.push_back(json::Member{key, value});
        return std::nullopt;
    }
    // Elements need nothing here because the array form is read later from the root itself;
    // missing fields are found by the field reader, not at the end.
    std::optional<std::string> element(const Value&, TextPosition) override { return std::nullopt; }
    std::optional<std::string> end(TextPosition) override { return std::nullopt; }

  private:
    // True when any of the given lists has this key; a linear scan, since each list holds at most
    // six entries.
    bool keeps(std::string_view key) const {
        return std::any_of(records_.begin(), records_.end(), [&](std::span<const FieldSpec> r) {
            return std::any_of(r.begin(), r.end(),
                               [&](const FieldSpec& f) { return f.key == key; });
        });
    }

    std::string_view expected_;
    // The spans are copied out of the initializer list, whose backing array lives only until the
    // constructor call's full-expression ends.
    std::vector<std::span<const FieldSpec>> records_;
};

// Reads "status" where it stands (with the position): the first element of
// the array form, or the member of that key; the other members are kept for
// the fields of the kind it names.
class StatusVisitor : public RecordVisitor {
  public:
    // Keeps the keys of all three variants because the tag may come after the fields it selects;
    // only the selected variant's list is read once the tag is known.
    StatusVisitor()
        : RecordVisitor(STATUS_ENUM, {PENDING_FIELDS, FAILED_FIELDS, PAIR_RESPONSE_FIELDS}) {}

    // Index into TAGS, set by the first status read; it stays empty until then.
    std::optional<std::size_t> tag;

    // The status key is never kept as a member; a second one fails at its key, e.g.
    // {"status":"pending","status":"failed"} is refused as a duplicate.
    std::optional<std::string> member(const std::string& key, const Value& value,
                                      TextPosition key_end, TextPosition value_end) override {
        if (key != "status")
            return RecordVisitor::member(key, value, key_end, value_end);
        if (tag)
            return "duplicate field `status`" + pairing::position_suffix(key_end);
        return read_tag(value, value_end);
    }
    // In the array form only the first element is the tag, e.g. ["failed","expired"]; the later
    // elements are left for read_fields to take from the root array with skip 1.
    std::optional<std::string> element(const Value& value, TextPosition end) override {
        if (!tag)
            return read_tag(value, end);
        return std::nullopt;
    }
    // Runs at the close of the top-level value, so an empty object or array, or one without
    // status, fails with that closing position.
    std::optional<std::string> end(TextPosition end) override {
        if (!tag)
            return "missing field `status`" + pairing::position_suffix(end);
        return std::nullopt;
    }

  private:
    // Only the exact lowercase names match, e.g. "Pending" gives unknown variant `Pending`, and 1
    // gives "invalid type: integer `1`, expected variant identifier".
    std::optional<std::string> read_tag(const Value& v, TextPosition end) {
        if (!v.is_string()) {
            return "invalid type: " + pairing::describe_value(v) + ", expected variant identifier" +
                   pairing::position_suffix(end);
        }
        const auto& s = v.get_ref<const std::string&>();
        for (std::size_t i = 0; i < TAGS.size(); ++i) {
            if (s == TAGS[i]) {
                tag = i;
                return std::nullopt;
            }
        }
        return "unknown variant `" + s + "`, expected one of `pending`, `failed`, `approved`" +
               pairing::position_suffix(end);
    }
};

// The fields of a record read whole: the object form from the kept members,
// the array form from the values after the first `skip` (the status tag).
Result<std::vector<FieldValue>, std::string> read_fields(const Value& root,
                                                         const RecordVisitor& visitor,
                                                         std::span<const FieldSpec> fields,
                                                         std::string_view array_record,
                                                         std::size_t skip = 0) {
    // An array root skips the tag's place; the object form uses the members the visitor kept, so
    // this can only run after read_strict has visited the whole text.
    auto f = root.is_array()
                 ? json::read_values(std::span(root.get_ref<const Value::array_t&>()).subspan(skip),
                                     fields)
                 : json::read_members(visitor.members, fields);
    if (!f)
        return make_err(pairing::reply_text(f.error(), array_record));
    return std::move(f).value();
}

// A record read whole from a JSON text, as an object or as the array form.
// record names it in type errors ("struct T"), array_record in length errors.
Result<std::vector<FieldValue>, std::string> read_record(std::string_view text,
                                                         std::string_view record,
                                                         std::string_view array_record,
                                                         std::span<const FieldSpec> fields) {
    // Keeps only this record's own keys, with no status tag and nothing skipped.
    RecordVisitor visitor(record, {fields});
    auto root = json::read_strict(text, &visitor);
    // Syntax, bound and visitor failures are worded here, with the position where the reader stood
    // where one applies.
    if (!root)
        return make_err(pairing::reply_text(root.error()));
    return read_fields(*root, visitor, fields, array_record);
}

// Catches C0 controls and DEL as single bytes, and C1 controls in their two-byte UTF-8 form; e.g.
// "ab\xC2\x85" is caught at the 0xC2, while a lone 0xC2 at the end, or 0xC2 0xA0, is not.
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // U+0080..U+009F in UTF-8.
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

}  // namespace

// Reads the whole text first, so the tag may stand anywhere among the members; then only the
// selected variant's fields are read.
Result<AgentPairingStatus, std::string> deserialize_agent_pairing_status(std::string_view text) {
    StatusVisitor visitor;
    auto root = json::read_strict(text, &visitor);
    if (!root)
        return make_err(pairing::reply_text(root.error()));
    // StatusVisitor::end refuses a reply with no status, so a read that succeeded has set tag by
    // this point.
    switch (*visitor.tag) {
        // E.g. {"status":"pending","seen":true} gives Pending{true, no retry_in}, and
        // ["pending",false,30] gives Pending{false, 30}.
        case 0: {
            auto f = read_fields(*root, visitor, PENDING_FIELDS,
                                 "struct variant AgentPairingStatus::Pending with 2 elements", 1);
            if (!f)
                return make_err(std::move(f).error());
            return AgentPairingStatus{AgentPairingStatus::Pending{(*f)[0].flag, (*f)[1].number}};
        }
        case 1: {
            auto f = read_fields(*root, visitor, FAILED_FIELDS,
                                 "struct variant AgentPairingStatus::Failed with 1 element", 1);
            if (!f)
                return make_err(std::move(f).error());
            return AgentPairingStatus{AgentPairingStatus::Failed{std::move(*(*f)[0].text)}};
        }
        // An approved reply carries the PairResponse fields beside status, not nested under it, in
        // both the object and the array form.
        default: {
            auto f = read_fields(*root, visitor, PAIR_RESPONSE_FIELDS,
                                 "struct PairResponse with 5 elements", 1);
            if (!f)
                return make_err(std::move(f).error());
            return AgentPairingStatus{
                AgentPairingStatus::Approved{pair_response_from(std::move(f).value())}};
        }
    }
}

Result<PairResponse, std::string> read_pair_response(std::string_view text) {
    auto f = read_record(text, "struct PairResponse", "struct PairResponse with 5 elements",
                         PAIR_RESPONSE_FIELDS);
    if (!f)
        return make_err(std::move(f).error());
    return pair_response_from(std::move(f).value());
}

// All six fields are required, so once the read succeeds each one is dereferenced without a check.
Result<AgentPairingStart, std::string> read_agent_pairing_start(std::string_view text) {
    auto r = read_record(text, "struct AgentPairingStart",
                         "struct AgentPairingStart with 6 elements", START_FIELDS);
    if (!r)
        return make_err(std::move(r).error());
    auto& f = r.value();
    return AgentPairingStart{std::move(*f[0].text), std::move(*f[1].text), std::move(*f[2].text),
                             std::move(*f[3].text), *f[4].number,          *f[5].number};
}

// The bounds come first so the prefix substr never runs past a short token; e.g. a 4097-byte token
// fails before its prefix or content is looked at.
bool check_device_token_form(std::string_view token) {
    const std::string_view prefix = build::DEVICE_TOKEN_PREFIX;
    if (token.size() < prefix.size() || token.size() > DEVICE_TOKEN_MAX_BYTES)
        return false;
    if (token.substr(0, prefix.size()) != prefix)
        return false;
    return !has_control_character(token);
}

Result<void, ApiError> require_device_token_form(std::string_view token) {
    if (check_device_token_form(token))
        return {};
    return make_err(ApiError::invalid_response("unexpected token format"));
}

// The token form is checked first, so a reply bad in both ways reports the token.
Result<void, ApiError> require_usable_pairing(const PairResponse& pair) {
    if (auto form = require_device_token_form(pair.token); !form)
        return form;
    if (pair.device_id.empty())
        return make_err(ApiError::invalid_response("empty device id"));
    return {};
}

}  // namespace bfp
