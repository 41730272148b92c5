/*
 * Builds the page's "agent-state" record. snapshot_state copies the config and the runtime state
 * into a UiState, and serialize writes it as JSON with its keys in insertion order. emit_state
 * builds and sends it through the shell under emit_mutex, so emits that race are delivered in the
 * order they were built.
 */
#include "state/ui_state.h"

#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "build_settings.h"

namespace bfp::app {

namespace {

using ojson = nlohmann::ordered_json;

ojson optional_text(const std::optional<std::string>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

ojson to_json(const PairingView& p) {
    ojson j = ojson::object();
    j["state"] = state_word(p.state);
    j["error"] = optional_text(p.error);
    j["user_code"] = optional_text(p.user_code);
    j["browser_url"] = optional_text(p.browser_url);
    return j;
}

ojson to_json(const UpdateView& u) {
    ojson j = ojson::object();
    j["state"] = state_word(u.state);
    j["version"] = optional_text(u.version);
    j["error"] = optional_text(u.error);
    return j;
}

UiState snapshot_of(const App& app, const AgentConfig& config, RuntimeState& rs) {
    UiState ui;
    ui.version = std::string(build::VERSION);
    ui.paired = config.is_paired();
    ui.shop = config.shop;
    ui.device_name = config.device_name;
    ui.api_base = config.api_base;
    ui.default_api_base = std::string(build::DEFAULT_API_BASE);
    ui.conn = rs.conn;
    ui.printers = rs.printers;
    ui.server_default = rs.server_default;
    ui.log.assign(rs.log.begin(), rs.log.end());
    // Queried while the runtime lock is held; an error reads as disabled.
    auto enabled = app.shell().autostart().is_enabled();
    ui.autostart = enabled.ok() && enabled.value();
    ui.pairing = rs.pairing;
    ui.update = rs.update;
    return ui;
}

}  // namespace

std::string UiState::serialize() const {
    // ordered_json keeps insertion order, which gives the key order the page expects.
    ojson j = ojson::object();
    j["version"] = version;
    j["paired"] = paired;
    j["shop"] = shop;
    j["device_name"] = device_name;
    j["api_base"] = api_base;
    j["default_api_base"] = default_api_base;
    j["conn"] = conn ? bfp::to_json(*conn) : ojson(nullptr);
    j["printers"] = ojson::array();
    for (const auto& p : printers)
        j["printers"].push_back(bfp::to_json(p));
    j["server_default"] = optional_text(server_default);
    j["log"] = ojson::array();
    for (const auto& e : log)
        j["log"].push_back(bfp::to_json(e));
    j["autostart"] = autostart;
    j["pairing"] = to_json(pairing);
    j["update"] = to_json(update);
    // Compact output; the replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

UiState snapshot_state(const App& app) {
    AppState& state = app.state();
    // The config is cloned under its own lock, and that lock is released when the lambda returns,
    // before the runtime lock is taken. Taking a second guarded lock while one is held ends the
    // process.
    AgentConfig config = [&] {
        auto c = state.config.lock();
        return c->clone();
    }();
    auto rs = state.runtime.lock();
    return snapshot_of(app, config, *rs);
}

void emit_state(const App& app) noexcept {
    try {
        AppState& state = app.state();
        // emit_mutex is taken before any state lock, the order the state requires.
        std::lock_guard serial(state.emit_mutex);
        std::string payload = snapshot_state(app).serialize();
        app.shell().emit(STATE_EVENT, std::move(payload));
    } catch (...) {
        // A page that is gone or a record that cannot be written: the next
        // emit or get_state carries the full state again.
    }
}

}  // namespace bfp::app
