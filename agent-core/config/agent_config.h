#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/data_protection.h"
#include "util/os_error.h"
#include "util/result.h"

namespace bfp {

inline constexpr std::uint64_t DEFAULT_POLL_WAIT = 20;

// The persisted configuration, "config.json".
struct AgentConfig {
    std::string api_base;
    std::string device_id;
    std::string shop;
    std::string device_name;
    std::optional<std::string> token;
    std::uint64_t poll_wait = DEFAULT_POLL_WAIT;

    bool is_paired() const { return !device_id.empty() && !api_base.empty(); }
    AgentConfig clone() const { return *this; }

    // Replaces the file atomically (temporary file in the same folder, then
    // rename), creating missing folders first.
    Result<void, OsError> save(const std::filesystem::path& path, DataProtection& protection) const;

    bool operator==(const AgentConfig&) const = default;
};

// Never fails: a missing, unreadable or malformed file gives the default record.
// A "token" that does not unprotect is used only when it has the form of a
// device token (a plain token from an older version); otherwise there is none.
AgentConfig load_agent_config(const std::filesystem::path& path, DataProtection& protection);

// The pretty file text; fails when the token cannot be protected.
Result<std::string, OsError> agent_config_file_text(const AgentConfig& config,
                                                    DataProtection& protection);

}  // namespace bfp
