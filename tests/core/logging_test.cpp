/*
 * Tests the logging setup. parse_filter turns a comma-separated spec into a level per target,
 * parse_style reads a colour setting, and make_line_formatter renders one record as one line.
 * configure, get and flush_all tie named loggers to a sink. test::LogLines is given a filter spec
 * through capture before anything is logged, and its lines() are read afterwards, so those tests
 * rely on loggers already handed out by get picking up the new levels.
 */
#include "log/logging.h"
#include "log/log_sinks.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

namespace bfp::log {
namespace {

using spdlog::level::level_enum;

// One table row: a filter spec, a logger target, and the level the parsed filter must give that
// target.
struct FilterCase {
    const char* spec;
    const char* target;
    Level expected;
};

class ParseFilter : public ::testing::TestWithParam<FilterCase> {};

// The failure message repeats the spec and target, because the table rows have no names of their
// own.
TEST_P(ParseFilter, GivesTheLevelOfATarget) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_filter(c.spec).level_for(c.target), c.expected)
        << "\"" << c.spec << "\" for " << c.target;
}

// From the rows: an empty spec or empty items leave info, and a bare level sets the default in any
// letter case. target=level covers the target and its "::" children but not its parents. The
// longest match wins in any order, and a repeated target takes its last value. A bare target means
// trace, spaces are trimmed, and an unknown level such as "loud" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseFilter,
    ::testing::Values(
        FilterCase{"", "agent_core::jobs", Level::info},
        FilterCase{"debug", "agent_core::jobs", Level::debug},
        FilterCase{"TRACE", "bramblefield_print_agent_lib", Level::trace},
        FilterCase{"off", "agent_core::api", Level::off},
        FilterCase{"warn", "bramblefield_print_agent_lib::updater", Level::warn},
        FilterCase{"error", "x", Level::error},
        FilterCase{"agent_core=trace", "agent_core::jobs", Level::trace},
        FilterCase{"agent_core=trace", "agent_core", Level::trace},
        FilterCase{"agent_core=trace", "bramblefield_print_agent_lib", Level::info},
        // A prefix that is not a "::" parent does not match.
        FilterCase{"agent=trace", "agent_core::jobs", Level::info},
        FilterCase{"agent_core::jobs=debug", "agent_core::jobsx", Level::info},
        FilterCase{"warn,agent_core::jobs=debug", "agent_core::jobs", Level::debug},
        FilterCase{"warn,agent_core::jobs=debug", "agent_core::api", Level::warn},
        FilterCase{"agent_core::jobs=debug,warn", "agent_core::api", Level::warn},
        // The longest matching target wins, whatever the order.
        FilterCase{"agent_core::jobs=error,agent_core=debug", "agent_core::jobs", Level::error},
        FilterCase{"agent_core=debug,agent_core::jobs=error", "agent_core::jobs::x",
                   Level::error},
        FilterCase{"bramblefield_print_agent_lib=warn", "bramblefield_print_agent_lib::updater",
                   Level::warn},
        FilterCase{"bramblefield_print_agent_lib::updater=off,debug",
                   "bramblefield_print_agent_lib", Level::debug},
        FilterCase{"agent_core::api", "agent_core::api", Level::trace},
        FilterCase{" agent_core = warn , debug ", "agent_core::api", Level::warn},
        FilterCase{" agent_core = warn , debug ", "other", Level::debug},
        FilterCase{"agent_core=loud", "agent_core", Level::info},
        FilterCase{"agent_core=warn,agent_core=error", "agent_core", Level::error},
        FilterCase{",,info,,", "x", Level::info}));

// Only exact lowercase "always" and "never" pick a fixed style; anything else, upper case and
// empty included, falls back to Auto.
TEST(ParseStyle, AlwaysNeverElseAutomatic) {
    EXPECT_EQ(parse_style("always"), ColorStyle::Always);
    EXPECT_EQ(parse_style("never"), ColorStyle::Never);
    EXPECT_EQ(parse_style(""), ColorStyle::Auto);
    EXPECT_EQ(parse_style("auto"), ColorStyle::Auto);
    EXPECT_EQ(parse_style("ALWAYS"), ColorStyle::Auto);
}

// spdlog's own line ending for this platform, so the expected strings match wherever the tests
// run.
std::string eol() {
    return spdlog::details::os::default_eol;
}

// The stamp is UTC with the 750 ms dropped rather than rounded up, followed by the level padded to
// five characters, the logger name, "] " and the message.
TEST(LineFormat, GoldenLineWithUtcWholeSeconds) {
    using namespace std::chrono;
    // 2024-05-01T09:30:00.750Z
    auto t = system_clock::time_point(seconds(1714555800) + milliseconds(750));
    spdlog::details::log_msg msg(t, spdlog::source_loc{}, "agent_core::jobs", level_enum::warn,
                                 "ack for job j1 failed: x");
    spdlog::memory_buf_t buf;
    make_line_formatter()->format(msg, buf);
    EXPECT_EQ(std::string(buf.data(), buf.size()),
              "[2024-05-01T09:30:00Z WARN  agent_core::jobs] ack for job j1 failed: x" + eol());
    // The colour covers the level only.
    EXPECT_EQ(std::string(buf.data() + msg.color_range_start,
                          msg.color_range_end - msg.color_range_start),
              "WARN ");
}

// Every name is five characters wide so messages line up, and err prints as ERROR; time zero shows
// the stamp is in UTC.
TEST(LineFormat, LevelNames) {
    const std::pair<level_enum, std::string> cases[] = {
        {level_enum::err, "ERROR"},   {level_enum::warn, "WARN "},  {level_enum::info, "INFO "},
        {level_enum::debug, "DEBUG"}, {level_enum::trace, "TRACE"},
    };
    for (const auto& [level, text] : cases) {
        spdlog::details::log_msg msg(std::chrono::system_clock::time_point{}, spdlog::source_loc{},
                                     "t", level, "m");
        spdlog::memory_buf_t buf;
        make_line_formatter()->format(msg, buf);
        EXPECT_EQ(std::string(buf.data(), buf.size()),
                  "[1970-01-01T00:00:00Z " + text + " t] m" + eol());
    }
}

TEST(Logging, RecordsGoThroughTheFilterOneLineEach) {
    test::LogLines sink;
    auto jobs_before = get(JOBS);  // handed out before configure: must follow it
    // With this spec jobs logs from debug up and every other target from warn up.
    sink.capture("warn,agent_core::jobs=debug");
    jobs_before->debug("polling with wait {}s", 20);
    jobs_before->trace("not shown");
    get(API)->info("not shown");
    get(UPDATER)->warn("update check failed: {}", "offline");
    auto lines = sink.lines();
    // Only the jobs debug line and the updater warning pass: jobs trace and API info are below
    // their levels.
    ASSERT_EQ(lines.size(), 2u);
    // Checks only the shape of the stamp, since the real time is not fixed.
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )");
    EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
    EXPECT_NE(lines[0].find(" DEBUG agent_core::jobs] polling with wait 20s" + eol()),
              std::string::npos)
        << lines[0];
    EXPECT_NE(
        lines[1].find(" WARN  bramblefield_print_agent_lib::updater] update check failed: offline"),
        std::string::npos)
        << lines[1];
}

// Levels follow each reconfiguration, not just the one in force when get handed the logger out:
// error hides the info record, then info lets it through.
TEST(Logging, ReconfiguringChangesLevelsOfExistingLoggers) {
    test::LogLines sink;
    sink.capture("error");
    auto app = get(APP);
    app->info("hidden");
    sink.capture("info");
    app->info("shown");
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_NE(sink.lines()[0].find("] shown"), std::string::npos);
}

// Counts the flushes a sink is asked for.
class FlushCounter final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Read under base_sink's mutex, the same lock held while flush_ runs.
    int flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }

  protected:
    // Records are dropped; only the flush calls matter here.
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override { ++flushes_; }

  private:
    int flushes_ = 0;
};

// Info records are not flushed, but each warning or error is flushed at once, and flush_all asks
// for one more flush.
TEST(Logging, WarningsAndErrorsReachTheSinkAtOnce) {
    auto sink = std::make_shared<FlushCounter>();
    configure(parse_filter("info"), sink);
    get(APP)->info("started");
    EXPECT_EQ(sink->flushes(), 0);
    get(APP)->warn("ack for job {} failed", "j-1");
    EXPECT_EQ(sink->flushes(), 1);
    get(APP)->error("lost");
    EXPECT_EQ(sink->flushes(), 2);
    // What the process calls before it ends without destructors.
    flush_all();
    EXPECT_EQ(sink->flushes(), 3);
}

}  // namespace
}  // namespace bfp::log
