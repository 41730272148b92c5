#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>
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

// The parsed filter. A target item matches the target itself and its "::"
// children; the longest matching item wins, else the default level.
struct LogFilter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// The filter text, item by item (comma-separated, blanks around items ignored):
//   "debug"                          every target at debug
//   "agent_core=trace"               agent_core and agent_core::* at trace, the rest at info
//   "warn,agent_core::jobs=debug"    jobs at debug, everything else at warn
//   "agent_core::api"                a bare target: that target at trace
//   "" or unset                      info
// Level names: off, error, warn, info, debug, trace (any letter case). An item
// with an unknown level is ignored; a later item for the same target wins.
LogFilter parse_filter(std::string_view spec);

enum class ColorStyle { Auto, Always, Never };
ColorStyle parse_style(std::string_view style);

// The line of one record: "[2024-05-01T09:30:00Z INFO  agent_core::jobs] text".
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Sends every logger's records to `sink` (given the line formatter) with the
// filter's levels. init_from_env() calls it with the standard-error sink;
// tests pass a recording sink.
void configure(const LogFilter& filter, std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace bfp::log
