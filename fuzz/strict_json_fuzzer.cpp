// The strict JSON reader: any text is read or refused without a fault, a
// value read writes back as a compact text that reads to the same value, and
// it reads what nlohmann's own parser reads from the same text unless that
// nests deeper than the build's bound. (The bound on values, a million, is
// far beyond the length of a fuzzer's input.)
#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "fuzz_input.h"
#include "json/strict_json.h"

namespace {

// The reader's notes of repeated keys are not JSON (their key is not UTF-8),
// so the text written back leaves them out.
void drop_parse_notes(bfp::json::Value& v) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end();) {
            if (bfp::json::is_parse_note(it.key())) {
                it = v.erase(it);
            } else {
                drop_parse_notes(*it);
                ++it;
            }
        }
    } else if (v.is_array()) {
        for (auto& item : v)
            drop_parse_notes(item);
    }
}

// How deep arrays and objects nest in a text, read from the text itself: a
// repeated key's earlier value counts, though the parsed value drops it.
// nlohmann's reading ends at a NUL byte outside a string, so this does too.
std::size_t nesting(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '\0') {
            break;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = bfp::fuzz::text(data, size);
    auto value = bfp::json::parse_strict(text);
    // The plain parser keeps a repeated key's last value too, but skips a
    // byte-order mark the strict reader refuses.
    if (!text.starts_with("\xEF\xBB\xBF")) {
        const std::string finite = bfp::json::with_finite_numbers(text);
        const bfp::json::Value plain =
            bfp::json::Value::parse(finite, nullptr, /*allow_exceptions=*/false);
        const bool within = nesting(finite) <= bfp::build::JSON_MAX_DEPTH;
        bfp::fuzz::require(value.ok() == (!plain.is_discarded() && within),
                           "read exactly when the plain parser reads, within the depth bound");
        if (value) {
            bfp::json::Value unnoted = *value;
            drop_parse_notes(unnoted);
            bfp::fuzz::require(unnoted == plain, "the value is the plain parser's");
        }
    }
    if (!value)
        return 0;
    drop_parse_notes(*value);
    const std::string once = bfp::json::compact(*value);
    auto again = bfp::json::parse_strict(once);
    bfp::fuzz::require(again.ok(), "the compact text of a value reads back");
    drop_parse_notes(*again);
    bfp::fuzz::require(bfp::json::compact(*again) == once, "the compact text is a fixed point");
    return 0;
}
