#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "printing/printer_backend.h"

namespace bfp {

struct ConnState {
    enum class Kind { Connecting, Online, Offline, Unauthorized };
    Kind kind = Kind::Connecting;
    // Offline only.
    std::string error;

    static ConnState connecting() { return {Kind::Connecting, {}}; }
    static ConnState online() { return {Kind::Online, {}}; }
    static ConnState offline(std::string message) { return {Kind::Offline, std::move(message)}; }
    static ConnState unauthorized() { return {Kind::Unauthorized, {}}; }
    bool operator==(const ConnState&) const = default;
};

struct LogEntry {
    std::string id;
    std::string label;
    std::optional<std::string> printer;
    std::string status;  // "printing", "printed", "error"
    std::optional<std::string> error;
    std::uint64_t at_ms = 0;
    bool operator==(const LogEntry&) const = default;
};

struct PrintersEvent {
    std::vector<PrinterInfo> printers;
    std::optional<std::string> server_default;
    bool operator==(const PrintersEvent&) const = default;
};

// The only message from the job loop to the shell.
using WorkerEvent = std::variant<ConnState, LogEntry, PrintersEvent>;

// JSON forms inside the UI state record (keys in declaration order).
nlohmann::ordered_json to_json(const ConnState& c);
nlohmann::ordered_json to_json(const LogEntry& e);
nlohmann::ordered_json to_json(const PrinterInfo& p);

}  // namespace bfp
