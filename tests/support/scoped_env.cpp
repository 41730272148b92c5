/*
 * Saves each variable's old value before changing it and restores the values in reverse order on
 * destruction, so a name set twice ends at its first saved value.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace bfp::test {

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        put_env(it->first, it->second);
}

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, get_env(name));
    put_env(name, value);
}

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

}  // namespace bfp::test
