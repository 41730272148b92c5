#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jobs/worker_event.h"
#include "printing/printer_backend.h"
#include "state/app.h"
#include "state/app_state.h"

namespace bfp::app {

inline constexpr const char* STATE_EVENT = "agent-state";

// The one record the page shows; keys in this order.
struct UiState {
    std::string version;
    bool paired = false;
    std::string shop;
    std::string device_name;
    std::string api_base;
    std::string default_api_base;
    std::optional<ConnState> conn;
    std::vector<PrinterInfo> printers;
    std::optional<std::string> server_default;
    std::vector<LogEntry> log;
    bool autostart = false;
    PairingView pairing;
    UpdateView update;

    // Compact JSON; absent values as null; invalid UTF-8 replaced by U+FFFD.
    std::string serialize() const;
};

UiState snapshot_state(const App& app);

// Builds, serialises and emits "agent-state". The caller holds no state lock.
// Drops every failure.
void emit_state(const App& app) noexcept;

}  // namespace bfp::app
