#include <utility>

#include "config/device_token.h"
#include "pairing_flows/pairing.h"
#include "pairing_flows/pairing_requests.h"
#include "worker/worker_control.h"

namespace bfp::app {

Result<UiState, std::string> unpair(const AppHandle& app) {
    AppState& state = app->state();
    const AppServices& services = app->services();

    stop_worker(state);
    const AgentConfig old = state.config.lock()->clone();

    if (auto token = load_device_token(*services.credentials, state.credential_service, old))
        delete_device_on_server(old.api_base, std::move(*token));

    {
        auto config = state.config.lock();
        AgentConfig reset;
        reset.api_base = old.api_base;
        *config = std::move(reset);
    }
    const AgentConfig copy = state.config.lock()->clone();
    auto saved = copy.save(state.config_path, *services.protection);
    // The stored token goes only once the unpaired file is written: a failed
    // save leaves a file that still names this device, and its token with it.
    if (!saved)
        return make_err(saved.error().display());
    delete_device_token(*services.credentials, state.credential_service, old.device_id);

    {
        auto rs = state.runtime.lock();
        reset_runtime_state(*rs);
    }
    services.job_env.handled->forget_outcomes();
    emit_state(*app);
    return snapshot_state(*app);
}

}  // namespace bfp::app
