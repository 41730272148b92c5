#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace bfp::json {

// A JSON value inside a type of a shared header (a command's arguments, say),
// so that the header needs only nlohmann's declarations: its full header is
// among the slowest of the build to compile. Code that reads the value
// includes <nlohmann/json.hpp>. A moved-from value may only be assigned or
// destroyed.
class HeldValue {
  public:
    HeldValue();                      // an empty object
    HeldValue(nlohmann::json value);  // NOLINT(google-explicit-constructor): a value converts
    HeldValue(const HeldValue& other);
    HeldValue(HeldValue&& other) noexcept;
    HeldValue& operator=(const HeldValue& other);
    HeldValue& operator=(HeldValue&& other) noexcept;
    ~HeldValue();

    const nlohmann::json& operator*() const { return *value_; }
    nlohmann::json& operator*() { return *value_; }
    const nlohmann::json* operator->() const { return value_.get(); }

  private:
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace bfp::json
