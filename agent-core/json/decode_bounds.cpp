/*
 * Counts the values and the nesting depth of one JSON decode against the build limits, giving the
 * failure text once either limit is passed.
 */
#include "json/decode_bounds.h"

#include "build_settings.h"

namespace bfp::json {

std::optional<std::string> DecodeBounds::scalar() {
    return count();
}

std::optional<std::string> DecodeBounds::open() {
    // Depth rises before the check, so with a limit of N the open at level N+1 fails.
    if (++depth_ > build::JSON_MAX_DEPTH)
        return "nesting deeper than " + std::to_string(build::JSON_MAX_DEPTH) + " levels";
    return count();
}

std::optional<std::string> DecodeBounds::count() {
    if (++values_ > build::JSON_MAX_VALUES)
        return "more than " + std::to_string(build::JSON_MAX_VALUES) + " values";
    return std::nullopt;
}

}  // namespace bfp::json
