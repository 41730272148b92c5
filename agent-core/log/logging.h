#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace bfp::log {

// Targets naming the module in every line.
inline constexpr std::string_view JOBS = "agent_core::jobs";
inline constexpr std::string_view API = "agent_core::api";
inline constexpr std::string_view APP = "bramblefield_print_agent_lib";
inline constexpr std::string_view UPDATER = "bramblefield_print_agent_lib::updater";

// One line per record to standard error: UTC time in whole seconds, level,
// target. Filter from BRAMBLEFIELD_LOG (a level, or "target=level" items
// separated by commas; default "info"); colour from BRAMBLEFIELD_LOG_STYLE
// ("always", "never", else when standard error is a terminal).
void init_from_env();

// The logger of a target; created on first use with the configured level.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace bfp::log
