#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bfp::test {

// Sets or clears environment variables for the life of the object and puts
// the old values back afterwards. Not for use while other threads read them.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    // None clears the variable.
    void set(const std::string& name, std::optional<std::string> value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The platform's own environment calls.
std::optional<std::string> get_env(const std::string& name);
void put_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace bfp::test
