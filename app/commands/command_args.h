#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

// Reading a page command's arguments. Other keys are ignored; a missing or
// mistyped argument fails the request with the shell's argument error.
namespace bfp::app {

Result<bool, std::string> required_bool(const nlohmann::json& args, std::string_view command,
                                        std::string_view key);
Result<std::string, std::string> required_text(const nlohmann::json& args, std::string_view command,
                                               std::string_view key);
// Missing or null counts as absent; any type other than a string fails.
Result<std::optional<std::string>, std::string> optional_text(const nlohmann::json& args,
                                                              std::string_view command,
                                                              std::string_view key);

}  // namespace bfp::app
