/*
 * Owns one nlohmann JSON value on the heap. A copy duplicates the whole value, while a move passes
 * the pointer and leaves the source empty.
 */
#include "json/held_value.h"

#include <nlohmann/json.hpp>

namespace bfp::json {

HeldValue::HeldValue() : value_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
HeldValue::HeldValue(nlohmann::json value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
HeldValue::HeldValue(const HeldValue& other)
    : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
HeldValue::HeldValue(HeldValue&& other) noexcept = default;
HeldValue& HeldValue::operator=(const HeldValue& other) {
    // Skipped for self-assignment, which would only copy the value onto itself.
    if (this != &other)
        value_ = std::make_unique<nlohmann::json>(*other.value_);
    return *this;
}
HeldValue& HeldValue::operator=(HeldValue&& other) noexcept = default;
HeldValue::~HeldValue() = default;

}  // namespace bfp::json
