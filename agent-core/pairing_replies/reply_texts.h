#pragma once

#include <string>
#include <string_view>

#include "json/record_fields.h"
#include "json/strict_json.h"

// How a refused pairing reply is worded. The status poll shows these texts to
// users, so they keep one fixed form, apart from the job and API replies':
// "invalid type: {found}, expected {what}", "missing field `{}`",
// "duplicate field `{}`", "invalid length {}, expected {}", and failures of
// the text itself with where the reader stood.
namespace bfp::pairing {

// " at line {} column {}".
std::string position_suffix(json::TextPosition p);

// The found value of a type error:
//   null | boolean `true` | integer `-1` | floating point `2.5` | string "x" | map | sequence
std::string describe_value(const json::Value& v);

// A failure of the text: the parser's diagnostic in the fixed wording ("EOF
// while parsing an object", "trailing characters") or a bound passed, with
// the position; a visitor's text as it gave it.
std::string reply_text(const json::ReadFailure& failure);

// A refused field. array_record names the array form in the failure for too
// few values ("struct T with 5 elements").
std::string reply_text(const json::FieldError& error, std::string_view array_record);

}  // namespace bfp::pairing
