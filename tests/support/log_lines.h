#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bfp::test {

// Keeps the formatted lines of every logger, once capture() made them come
// here (until the next capture or log configuration).
class LogLines {
  public:
    LogLines();
    ~LogLines();

    void capture(std::string_view filter = "info");
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

    struct Sink;

  private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace bfp::test
