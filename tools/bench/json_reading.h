#pragma once

#include <ostream>

namespace bfp::bench {

// The strict reader against nlohmann's plain parser on one large jobs reply,
// alternating, five rounds; writes a markdown table. False when the strict
// reader fails the text.
bool measure_json_reading(std::ostream& out);

}  // namespace bfp::bench
