#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace bfp::updater {

// A semantic version: MAJOR.MINOR.PATCH, optional "-pre.release" identifiers,
// optional "+build" metadata (kept, but not part of the order).
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::string build;

    // Without the leading "v" a manifest may carry.
    std::string text() const;
};

// Accepts one leading "v"; numbers without leading zeros.
Result<Version, std::string> parse_version(std::string_view text);

// Semantic-version precedence: a pre-release orders below its release; numeric
// identifiers order numerically and below alphanumeric ones.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace bfp::updater
