#pragma once

// What a file that logs includes: fmt's core only. The logging library sits
// behind log/log_sinks.h, which only the files that choose sinks include.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace spdlog {
class logger;
}

namespace bfp::log {

// Targets naming the module in every line.
inline constexpr std::string_view JOBS = "agent_core::jobs";
inline constexpr std::string_view API = "agent_core::api";
inline constexpr std::string_view APP = "bramblefield_print_agent_lib";
inline constexpr std::string_view UPDATER = "bramblefield_print_agent_lib::updater";

// In order of importance; a logger writes a record of its level and above.
enum class Level { trace, debug, info, warn, error, off };

// One target's logger. The format strings are checked at compile time; the
// text is only formatted when the level is on.
class Logger {
  public:
    explicit Logger(std::string name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }
    bool should_log(Level level) const {
        return level >= level_.load(std::memory_order_relaxed) && level != Level::off;
    }
    void set_level(Level level) { level_.store(level, std::memory_order_relaxed); }

    template <typename... Args>
    void log(Level level, fmt::format_string<Args...> text, Args&&... args) {
        if (should_log(level))
            vlog(level, text, fmt::make_format_args(args...));
    }
    template <typename... Args>
    void trace(fmt::format_string<Args...> text, Args&&... args) {
        log(Level::trace, text, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void debug(fmt::format_string<Args...> text, Args&&... args) {
        log(Level::debug, text, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> text, Args&&... args) {
        log(Level::info, text, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> text, Args&&... args) {
        log(Level::warn, text, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> text, Args&&... args) {
        log(Level::error, text, std::forward<Args>(args)...);
    }

    // Where the records go (log_sinks.h's configure sets it).
    spdlog::logger& backend() const { return *backend_; }

  private:
    void vlog(Level level, fmt::string_view text, fmt::format_args args);

    std::string name_;
    std::atomic<Level> level_;
    std::shared_ptr<spdlog::logger> backend_;
};

// One line per record to standard error: UTC time in whole seconds, level,
// target. Filter from BRAMBLEFIELD_LOG (a level, or "target=level" items
// separated by commas; default "info"); colour from BRAMBLEFIELD_LOG_STYLE
// ("always", "never", else when standard error is a terminal).
void init_from_env();

// The logger of a target; created on first use with the configured level,
// and never destroyed, so a task that outlives main may still log.
Logger* get(std::string_view target);

// Writes out what every sink holds back (before the process ends).
void flush_all();

// The parsed filter. A target item matches the target itself and its "::"
// children; the longest matching item wins, else the default level.
struct LogFilter {
    Level default_level = Level::info;
    std::vector<std::pair<std::string, Level>> targets;

    Level level_for(std::string_view target) const;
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

}  // namespace bfp::log
