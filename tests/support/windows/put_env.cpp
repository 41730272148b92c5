#include <windows.h>

#include <cstdlib>

#include "support/scoped_env.h"

namespace bfp::test {

// Both the C runtime's copy and the process environment, since a WinHTTP
// transport may read either.
void put_env(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace bfp::test
