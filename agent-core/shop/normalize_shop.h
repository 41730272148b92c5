#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace bfp {

// Turns what a user typed for their store (a bare name, a store-domain address
// with or without scheme and path, or an admin link) into "{name}.{STORE_DOMAIN}",
// or refuses it with the sentence the page shows unchanged.
Result<std::string, std::string> normalize_shop(std::string_view input);

}  // namespace bfp
