/*
 * Reads typed page-command arguments out of a JSON object and turns a missing or mistyped one into
 * an error text that names the command and the key. All three readers look the key up the same
 * way, so arguments that are not a JSON object behave as if every key were absent. No value is
 * coerced between types.
 */
#include <nlohmann/json.hpp>

#include "commands/command_args.h"

namespace bfp::app {

namespace {

// Null means absent, both for a missing key and for arguments that are not an object.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object())
        return nullptr;
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

// For command "pair" and key "code" this gives: invalid arguments for command pair: missing
// required argument "code".
std::string missing(std::string_view command, std::string_view key) {
    return "invalid arguments for command " + std::string(command) +
           ": missing required argument \"" + std::string(key) + "\"";
}

std::string mistyped(std::string_view command, std::string_view key, std::string_view wanted) {
    return "invalid arguments for command " + std::string(command) + ": \"" + std::string(key) +
           "\" must be " + std::string(wanted);
}

}  // namespace

// Only a JSON boolean passes; 1 or "true" is rejected as mistyped.
Result<bool, std::string> required_bool(const nlohmann::json& args, std::string_view command,
                                        std::string_view key) {
    const nlohmann::json* v = find_arg(args, key);
    if (!v)
        return make_err(missing(command, key));
    if (!v->is_boolean())
        return make_err(mistyped(command, key, "a boolean"));
    return v->get<bool>();
}

Result<std::string, std::string> required_text(const nlohmann::json& args, std::string_view command,
                                               std::string_view key) {
    const nlohmann::json* v = find_arg(args, key);
    if (!v)
        return make_err(missing(command, key));
    if (!v->is_string())
        return make_err(mistyped(command, key, "a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>, std::string> optional_text(const nlohmann::json& args,
                                                              std::string_view command,
                                                              std::string_view key) {
    // Unlike the required readers, an explicit JSON null is accepted and read as absent.
    const nlohmann::json* v = find_arg(args, key);
    if (!v || v->is_null())
        return std::optional<std::string>();
    if (!v->is_string())
        return make_err(mistyped(command, key, "a string or null"));
    return std::optional<std::string>(v->get<std::string>());
}

}  // namespace bfp::app
