/*
 * Parses the log filter and colour style from the environment, formats each record as one line,
 * and routes every logger through one switchable sink. A process-wide registry holds the filter,
 * the shared SwitchSink and each named Logger; it is never destroyed, so the pointers that get
 * hands out stay valid. configure points the switch at a new target and recomputes the level of
 * every logger already made. get makes a logger on first request, and configures a default
 * standard-error target if nothing has been configured yet. Logger formats its text itself and
 * hands it to an spdlog logger left at trace, so spdlog filters nothing.
 */
#include "log/logging.h"
#include "log/log_sinks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "util/immortal.h"

namespace bfp::log {
namespace {


// Only spaces and tabs are trimmed, from both ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Only `a` is folded to lower case, and only ASCII letters, so `b` must already be lowercase, as
// the level names are.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// Matches case-insensitively: "WARN" and "Warn" give warn. Any other word, such as "warning",
// gives none.
std::optional<Level> parse_level(std::string_view s) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"off", Level::off},   {"error", Level::error}, {"warn", Level::warn},
        {"info", Level::info}, {"debug", Level::debug}, {"trace", Level::trace},
    };
    for (const auto& [name, level] : names) {
        if (equals_ignoring_case(s, name))
            return level;
    }
    return std::nullopt;
}

// Every text is five characters wide so that the messages line up. err, critical and any other
// level print as ERROR.
std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO ";
        case spdlog::level::warn:
            return "WARN ";
        default:
            return "ERROR";
    }
}

class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        // Whole seconds in UTC; the fraction of a second in msg.time is dropped.
        std::time_t secs = std::chrono::system_clock::to_time_t(msg.time);
        std::tm utc = spdlog::details::os::gmtime(secs);
        char stamp[32];
        std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        dest.push_back('[');
        dest.append(stamp, stamp + n);
        dest.push_back(' ');
        auto level = level_text(msg.level);
        // Only the level is coloured, by sinks that colour at all.
        msg.color_range_start = dest.size();
        dest.append(level.data(), level.data() + level.size());
        msg.color_range_end = dest.size();
        dest.push_back(' ');
        dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
        dest.append(std::string_view("] "));
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.append(std::string_view(spdlog::details::os::default_eol));
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// Every logger writes through this one sink, so configure() can redirect
// loggers that were handed out before it ran.
class SwitchSink final : public spdlog::sinks::sink {
  public:
    // Records that arrive before any target is set are dropped; the lock keeps a record from being
    // written while configure swaps the target.
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(m_);
        if (!target_)
            return;
        target_->log(msg);
        // A warning is what someone reads after the process ended or was
        // killed: it must not wait in a file sink's buffer.
        if (msg.level >= spdlog::level::warn)
            target_->flush();
    }
    void flush() override {
        std::lock_guard lock(m_);
        if (target_)
            target_->flush();
    }
    // The format belongs to the target, which configure gives the line formatter, so these calls
    // on the switch itself are ignored.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void switch_to(std::shared_ptr<spdlog::sinks::sink> target) {
        std::lock_guard lock(m_);
        target_ = std::move(target);
    }

  private:
    std::mutex m_;
    std::shared_ptr<spdlog::sinks::sink> target_;
};

// Auto colours only when standard error is a terminal; always and never ignore the terminal.
std::shared_ptr<spdlog::sinks::sink> stderr_sink(ColorStyle style) {
    bool colour = style == ColorStyle::Always ||
                  (style == ColorStyle::Auto && spdlog::details::os::in_terminal(stderr));
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    return sink;
}

struct Registry {
    std::mutex m;
    bool configured = false;
    LogFilter filter;
    std::shared_ptr<SwitchSink> sink = std::make_shared<SwitchSink>();
    // Never destroyed (the registry is immortal): get() hands out pointers.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;

    // The caller holds m. Recomputing the levels of existing loggers makes a logger handed out
    // before configure follow the new filter.
    void configure_locked(const LogFilter& f, std::shared_ptr<spdlog::sinks::sink> target) {
        target->set_formatter(make_line_formatter());
        sink->switch_to(std::move(target));
        filter = f;
        configured = true;
        for (auto& [name, logger] : loggers)
            logger->set_level(filter.level_for(name));
    }
};

Registry& registry() {
    static Immortal<Registry> r;
    return r.get();
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable reads as empty; parse_filter turns that into the default filter and
    // parse_style into Auto.
    return v ? v : "";
}

}  // namespace

// The longest matching name wins; a name matches the target itself or any target below it after
// "::". Example: with agent_core=warn and agent_core::jobs=debug, agent_core::jobs::queue gets
// debug, while agent_core::jobsx gets warn, since "jobsx" is not below "jobs".
Level LogFilter::level_for(std::string_view target) const {
    std::optional<Level> best;
    std::size_t best_len = 0;
    for (const auto& [name, level] : targets) {
        bool matches =
            target == name || (target.size() > name.size() + 1 && target.starts_with(name) &&
                               target.substr(name.size(), 2) == "::");
        // ">=" so that a later item for the same target wins.
        if (matches && (!best || name.size() >= best_len)) {
            best = level;
            best_len = name.size();
        }
    }
    return best.value_or(default_level);
}

// Takes comma-separated items. A bare level sets the default, a bare name puts that target at
// trace, and name=level sets that target. An item with an unknown level or an empty name is
// dropped. Example: "warn, agent_core::jobs=debug, net" gives default warn, agent_core::jobs at
// debug and net at trace.
LogFilter parse_filter(std::string_view spec) {
    LogFilter f;
    while (true) {
        auto comma = spec.find(',');
        auto item = trim(spec.substr(0, comma));
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(item)) {
                    f.default_level = *level;
                } else {
                    f.targets.emplace_back(std::string(item), Level::trace);
                }
            } else {
                auto target = trim(item.substr(0, eq));
                auto level = parse_level(trim(item.substr(eq + 1)));
                if (!target.empty() && level)
                    f.targets.emplace_back(std::string(target), *level);
            }
        }
        if (comma == std::string_view::npos)
            break;
        spec.remove_prefix(comma + 1);
    }
    return f;
}

// Matching is exact and case-sensitive; any other value, the empty one included, gives Auto.
ColorStyle parse_style(std::string_view style) {
    if (style == "always")
        return ColorStyle::Always;
    if (style == "never")
        return ColorStyle::Never;
    return ColorStyle::Auto;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    return std::make_unique<LineFormatter>();
}

void configure(const LogFilter& filter, std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.m);
    r.configure_locked(filter, std::move(sink));
}

void init_from_env() {
    configure(parse_filter(env("BRAMBLEFIELD_LOG")),
              stderr_sink(parse_style(env("BRAMBLEFIELD_LOG_STYLE"))));
}

Logger* get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.m);
    // Code that logs before start-up configured logging still gets lines.
    if (!r.configured)
        r.configure_locked(LogFilter{}, stderr_sink(ColorStyle::Auto));
    auto it = r.loggers.find(target);
    if (it != r.loggers.end())
        return it->second.get();
    // The level is fixed from the current filter here and recomputed by every later configure.
    auto logger = std::make_unique<Logger>(std::string(target));
    logger->set_level(r.filter.level_for(target));
    return r.loggers.emplace(std::string(target), std::move(logger)).first->second.get();
}

void flush_all() {
    // Flushes the switch's current target, which every logger writes through; the registry lock is
    // not needed, since the switch locks itself.
    registry().sink->flush();
}

// The spdlog logger writes to the registry's shared switch, so configure redirects it without
// touching the logger.
Logger::Logger(std::string name)
    : name_(std::move(name)),
      level_(Level::info),
      backend_(std::make_shared<spdlog::logger>(name_, registry().sink)) {
    // The level is ours to check; spdlog passes on whatever reaches it.
    backend_->set_level(spdlog::level::trace);
}

Logger::~Logger() = default;

void Logger::vlog(Level level, fmt::string_view text, fmt::format_args args) {
    // Maps a Level by its numeric value, in this order, trace first and off last.
    static constexpr spdlog::level::level_enum levels[] = {
        spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
        spdlog::level::warn,  spdlog::level::err,   spdlog::level::off,
    };
    // Logging never throws into its caller: a record that cannot be
    // formatted (no memory, say) is written as its format text.
    std::string line;
    bool formatted = true;
    try {
        line = fmt::vformat(text, args);
    } catch (...) {
        formatted = false;
    }
    auto message = formatted ? spdlog::string_view_t(line.data(), line.size())
                             : spdlog::string_view_t(text.data(), text.size());
    // The message view points into `line` or `text`, both alive until log returns.
    backend_->log(levels[static_cast<int>(level)], message);
}

}  // namespace bfp::log
