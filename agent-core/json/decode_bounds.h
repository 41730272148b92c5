#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace bfp::json {

// One JSON text held to the build's bounds as it is decoded: a reply's byte
// limit does not bound what it decodes to (16 MB of "[" or of "{}," decode
// to some 30 times that). Each step gives the failure text once a bound is
// passed; the reader then fails as on malformed JSON.
class DecodeBounds {
  public:
    // A string, number, boolean or null.
    std::optional<std::string> scalar();
    // An array or an object begins: one value, one level deeper.
    std::optional<std::string> open();
    // The innermost array or object ends.
    void close() { --depth_; }

  private:
    std::optional<std::string> count();

    std::size_t values_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace bfp::json
