/*
 * Routes every logger's formatted output into an in-memory list for tests to inspect. capture
 * reconfigures logging to write to the shared Sink; lines and contains read snapshots of what it
 * holds.
 */
#include "support/log_lines.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "log/log_sinks.h"

namespace bfp::test {

struct LogLines::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines() {
        // base_sink holds mutex_ while calling sink_it_, so taking it here returns a consistent
        // copy even while other threads log.
        std::lock_guard lock(mutex_);
        return lines_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        lines_.emplace_back(buf.data(), buf.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

LogLines::LogLines() : sink_(std::make_shared<Sink>()) {}
LogLines::~LogLines() = default;

void LogLines::capture(std::string_view filter) {
    log::configure(log::parse_filter(filter), sink_);
}

std::vector<std::string> LogLines::lines() const {
    return sink_->lines();
}

bool LogLines::contains(const std::string& text) const {
    for (const auto& l : lines()) {
        if (l.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace bfp::test
