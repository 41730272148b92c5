#include "config/agent_config.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "json/record_reader.h"
#include "json/strict_json.h"
#include "platform/file_system.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace bfp {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

// The fields of a well-formed file; none when any rule is broken, so that no
// field of a malformed file survives.
std::optional<AgentConfig> parse_config(std::string_view text) {
    if (!is_valid_utf8(text))
        return std::nullopt;
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // Only the file's own keys may not be given twice.
    if (!json::RecordReader::open(
            *parsed, "AgentConfig",
            {"api_base", "device_id", "shop", "device_name", "token", "poll_wait"})) {
        return std::nullopt;
    }
    AgentConfig c;
    std::optional<std::string> sealed_token;
    for (const auto& [key, v] : parsed->items()) {
        std::string* field = key == "api_base"      ? &c.api_base
                             : key == "device_id"   ? &c.device_id
                             : key == "shop"        ? &c.shop
                             : key == "device_name" ? &c.device_name
                                                    : nullptr;
        if (field) {
            if (!v.is_string())
                return std::nullopt;
            *field = v.get<std::string>();
        } else if (key == "token") {
            if (v.is_string()) {
                sealed_token = v.get<std::string>();
            } else if (!v.is_null()) {
                return std::nullopt;
            }
        } else if (key == "poll_wait") {
            // Only a plain non-negative integer; "7", 7.0, 7e0 and -0 are refused.
            if (!v.is_number_unsigned())
                return std::nullopt;
            c.poll_wait = v.get<std::uint64_t>();
        }
    }
    c.token = std::move(sealed_token);
    return c;
}

// A plain token left by an older version: it must look like a device token,
// so that a damaged protected value is never sent to the server as one.
bool is_legacy_plain_token(std::string_view text) {
    if (!text.starts_with(build::DEVICE_TOKEN_PREFIX))
        return false;
    for (char ch : text) {
        auto u = static_cast<unsigned char>(ch);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return is_valid_utf8(text);
}

std::optional<std::string> open_token(const std::string& text, DataProtection& protection) {
    if (auto sealed = base64_decode(text)) {
        if (auto plain = protection.unprotect(*sealed)) {
            std::string token(plain->begin(), plain->end());
            if (is_valid_utf8(token))
                return token;
        }
    }
    if (is_legacy_plain_token(text))
        return text;
    return std::nullopt;
}

std::string temporary_name(const std::filesystem::path& path) {
    std::random_device rd;
    std::ostringstream name;
    name << '.' << path.filename().string() << '.' << std::hex << rd() << rd() << ".tmp";
    return name.str();
}

}  // namespace

AgentConfig load_agent_config(const std::filesystem::path& path, DataProtection& protection) {
    auto text = read_whole_file(path);
    if (!text)
        return {};
    auto config = parse_config(*text);
    if (!config)
        return {};
    if (config->token)
        config->token = open_token(*config->token, protection);
    return *std::move(config);
}

Result<std::string, OsError> agent_config_file_text(const AgentConfig& config,
                                                    DataProtection& protection) {
    nlohmann::ordered_json j;
    j["api_base"] = config.api_base;
    j["device_id"] = config.device_id;
    j["shop"] = config.shop;
    j["device_name"] = config.device_name;
    if (config.token) {
        std::vector<std::uint8_t> plain(config.token->begin(), config.token->end());
        auto sealed = protection.protect(plain);
        if (!sealed)
            return make_err(OsError{sealed.error().code, sealed.error().message});
        j["token"] = base64_encode(*sealed);
    }
    j["poll_wait"] = config.poll_wait;
    // Invalid UTF-8 in a field is written as U+FFFD rather than failing the save.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void, OsError> AgentConfig::save(const std::filesystem::path& path,
                                        DataProtection& protection) const {
    const auto folder = path.parent_path();
    if (auto made = create_folders(folder); !made)
        return make_err(std::move(made).error());
    auto text = agent_config_file_text(*this, protection);
    if (!text)
        return make_err(std::move(text).error());
    // A crash or a full disk leaves the old file whole: the new text is
    // written beside it and moved over it in one step.
    const auto temp = folder / temporary_name(path);
    if (auto written = write_new_file(temp, *text); !written) {
        remove_file_quietly(temp);
        return make_err(std::move(written).error());
    }
    if (auto replaced = replace_file(temp, path); !replaced) {
        remove_file_quietly(temp);
        return make_err(std::move(replaced).error());
    }
    return {};
}

}  // namespace bfp
