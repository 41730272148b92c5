// The strict JSON reader: any text is read or refused without a fault, and a
// value read writes back as a compact text that reads to the same value.
#include "fuzz_input.h"
#include "json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = bfp::json::parse_strict(bfp::fuzz::text(data, size));
    if (!value)
        return 0;
    const std::string once = bfp::json::compact(*value);
    auto again = bfp::json::parse_strict(once);
    bfp::fuzz::require(again.ok(), "the compact text of a value reads back");
    bfp::fuzz::require(bfp::json::compact(*again) == once, "the compact text is a fixed point");
    return 0;
}
