/*
 * Turns the worker's events into JSON for the UI state record; ordered_json keeps the keys in the
 * order they are set. An absent optional text is written as null rather than left out, so each
 * record always has the same keys.
 */
#include <nlohmann/json.hpp>

#include "jobs/worker_event.h"

namespace bfp {
namespace {

// Absent becomes JSON null, so the key is still written.
nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ConnState& c) {
    nlohmann::ordered_json j;
    switch (c.kind) {
        case ConnState::Kind::Connecting:
            j["state"] = "connecting";
            break;
        case ConnState::Kind::Online:
            j["state"] = "online";
            break;
        case ConnState::Kind::Offline:
            j["state"] = "offline";
            // Only Offline writes an error key; the other states write just state.
            j["error"] = c.error;
            break;
        case ConnState::Kind::Unauthorized:
            j["state"] = "unauthorized";
            break;
    }
    return j;
}

nlohmann::ordered_json to_json(const LogEntry& e) {
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["label"] = e.label;
    j["printer"] = optional_text(e.printer);
    j["status"] = e.status;
    j["error"] = optional_text(e.error);
    j["at_ms"] = e.at_ms;
    return j;
}

nlohmann::ordered_json to_json(const PrinterInfo& p) {
    nlohmann::ordered_json j;
    j["name"] = p.name;
    j["driver"] = optional_text(p.driver);
    j["is_default"] = p.is_default;
    return j;
}

}  // namespace bfp
