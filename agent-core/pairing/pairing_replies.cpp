/*
 * Decodes the pairing replies of the server and checks the device token they carry. A status reply
 * is an internally tagged object or array: StatusVisitor takes the "status" tag from wherever it
 * stands and holds every other member or element back, and kind_fields then reads those against
 * the field list of the tag it named. The plain records (pair response, pairing start) go through
 * pairing::read_record instead. Each reader returns the reader's failure text unchanged, so users
 * see one fixed wording.
 */
#include "pairing/pairing_replies.h"

#include <array>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "pairing/reply_reader.h"

namespace bfp {
namespace {

using pairing::FieldKind;
using pairing::FieldSpec;
using pairing::FieldValue;
using pairing::Member;
using pairing::TextPosition;
using pairing::Value;

// Order matters: pair_response_from takes the fields by index, and the first three are Text, so a
// successful read always holds their strings.
constexpr std::array<FieldSpec, 5> PAIR_RESPONSE_FIELDS{{
    {"token", FieldKind::Text},
    {"device_id", FieldKind::Text},
    {"shop", FieldKind::Text},
    {"name", FieldKind::OptionalText},
    {"kind", FieldKind::OptionalText},
}};
// "seen" is a Flag, so an absent key gives false; retry_in may be absent or null.
constexpr std::array<FieldSpec, 2> PENDING_FIELDS{{
    {"seen", FieldKind::Flag},
    {"retry_in", FieldKind::OptionalU64},
}};
constexpr std::array<FieldSpec, 1> FAILED_FIELDS{{{"code", FieldKind::Text}}};
// Both numbers are U64 and so required; read_agent_pairing_start can dereference them once the
// read succeeds.
constexpr std::array<FieldSpec, 6> START_FIELDS{{
    {"request_id", FieldKind::Text},
    {"poll_token", FieldKind::Text},
    {"user_code", FieldKind::Text},
    {"browser_url", FieldKind::Text},
    {"expires_in", FieldKind::U64},
    {"interval", FieldKind::U64},
}};

constexpr std::string_view STATUS_ENUM = "internally tagged enum AgentPairingStatus";
// The index of a tag in this list is what the switch in deserialize_agent_pairing_status branches
// on: 0 pending, 1 failed, anything else approved.
constexpr std::array<std::string_view, 3> TAGS{"pending", "failed", "approved"};

// f must come from a successful read of PAIR_RESPONSE_FIELDS; name and kind stay optional.
PairResponse pair_response_from(std::vector<FieldValue> f) {
    return PairResponse{std::move(*f[0].text), std::move(*f[1].text), std::move(*f[2].text),
                        std::move(f[3].text), std::move(f[4].text)};
}

// Reads "status" where it stands (with the position) and holds the other keys
// back for the fields of the kind it names.
class StatusVisitor : public pairing::TopLevelVisitor {
  public:
    // Index into TAGS, set once by read_tag; a successful read_top_level guarantees it, because
    // end fails without it.
    std::optional<std::size_t> tag;
    bool is_array = false;
    // Object members other than "status", in document order; a repeated key among them is caught
    // later by read_object_fields.
    std::vector<Member> rest;
    // Array elements after the tag, e.g. ["pending", true, 5] leaves [true, 5].
    std::vector<Value> values;

    void begin(bool array) override { is_array = array; }
    std::optional<std::string> scalar(const Value& v, TextPosition end) override {
        return "invalid type: " + pairing::describe_value(v) + ", expected " +
               std::string(STATUS_ENUM) + pairing::position_suffix(end);
    }
    std::optional<std::string> member(std::string key, Value value, TextPosition key_end,
                                      TextPosition value_end) override {
        if (key != "status") {
            rest.push_back(Member{std::move(key), std::move(value)});
            return std::nullopt;
        }
        // A second "status" fails even when it names the same tag.
        if (tag)
            return "duplicate field `status`" + pairing::position_suffix(key_end);
        return read_tag(value, value_end);
    }
    // In the array form the first element is the tag.
    std::optional<std::string> element(Value value, TextPosition end) override {
        if (!tag)
            return read_tag(value, end);
        values.push_back(std::move(value));
        return std::nullopt;
    }
    // Also covers an empty object or an empty array.
    std::optional<std::string> end(TextPosition end) override {
        if (!tag)
            return "missing field `status`" + pairing::position_suffix(end);
        return std::nullopt;
    }

  private:
    // Exact, case-sensitive match against TAGS; "Pending" is an unknown variant.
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

template <std::size_t N>
Result<std::vector<FieldValue>, std::string> kind_fields(const StatusVisitor& v,
                                                         const std::array<FieldSpec, N>& spec,
                                                         std::string_view array_record) {
    if (v.is_array)
        return pairing::read_array_fields(v.values, spec, array_record);
    return pairing::read_object_fields(v.rest, spec);
}

// Rejects C0 controls, DEL, and C1 controls in their UTF-8 form: "\xC2\x85" fails, while a lone
// 0xC2 at the end does not.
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

// For a status reply of the approved kind the fields are those of PairResponse.
Result<AgentPairingStatus, std::string> deserialize_agent_pairing_status(std::string_view text) {
    StatusVisitor visitor;
    if (auto r = pairing::read_top_level(text, visitor); !r)
        return make_err(std::move(r).error());
    switch (*visitor.tag) {
        case 0: {
            auto f = kind_fields(visitor, PENDING_FIELDS,
                                 "struct variant AgentPairingStatus::Pending with 2 elements");
            if (!f)
                return make_err(std::move(f).error());
            return AgentPairingStatus{AgentPairingStatus::Pending{(*f)[0].flag, (*f)[1].number}};
        }
        case 1: {
            auto f = kind_fields(visitor, FAILED_FIELDS,
                                 "struct variant AgentPairingStatus::Failed with 1 element");
            if (!f)
                return make_err(std::move(f).error());
            return AgentPairingStatus{AgentPairingStatus::Failed{std::move(*(*f)[0].text)}};
        }
        default: {
            auto f =
                kind_fields(visitor, PAIR_RESPONSE_FIELDS, "struct PairResponse with 5 elements");
            if (!f)
                return make_err(std::move(f).error());
            return AgentPairingStatus{
                AgentPairingStatus::Approved{pair_response_from(std::move(f).value())}};
        }
    }
}

Result<PairResponse, std::string> read_pair_response(std::string_view text) {
    auto f = pairing::read_record(text, "struct PairResponse",
                                  "struct PairResponse with 5 elements", PAIR_RESPONSE_FIELDS);
    if (!f)
        return make_err(std::move(f).error());
    return pair_response_from(std::move(f).value());
}

Result<AgentPairingStart, std::string> read_agent_pairing_start(std::string_view text) {
    auto r = pairing::read_record(text, "struct AgentPairingStart",
                                  "struct AgentPairingStart with 6 elements", START_FIELDS);
    if (!r)
        return make_err(std::move(r).error());
    auto& f = r.value();
    return AgentPairingStart{std::move(*f[0].text), std::move(*f[1].text), std::move(*f[2].text),
                             std::move(*f[3].text), *f[4].number,          *f[5].number};
}

// Accepts a token whose length lies between the prefix length and DEVICE_TOKEN_MAX_BYTES
// inclusive, that starts with the exact build prefix, and that holds no control character.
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

// The token form is checked first, so a reply failing both reports the token.
Result<void, ApiError> require_usable_pairing(const PairResponse& pair) {
    if (auto form = require_device_token_form(pair.token); !form)
        return form;
    if (pair.device_id.empty())
        return make_err(ApiError::invalid_response("empty device id"));
    return {};
}

}  // namespace bfp
