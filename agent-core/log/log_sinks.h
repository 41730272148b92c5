#pragma once

// Choosing where records go: start-up, the Windows log file and tests. Files
// that only log include log/logging.h.

#include <memory>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "log/logging.h"

namespace bfp::log {

// The line of one record: "[2024-05-01T09:30:00Z INFO  agent_core::jobs] text".
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Sends every logger's records to `sink` (given the line formatter) with the
// filter's levels. init_from_env() calls it with the standard-error sink;
// tests pass a recording sink.
void configure(const LogFilter& filter, std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace bfp::log
