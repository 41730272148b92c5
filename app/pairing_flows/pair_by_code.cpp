/*
 * Pairs the agent by a code typed on the page. It resolves and checks the server base, then
 * redeems the trimmed code. On a usable reply it replaces the whole configuration, saves it and
 * restarts the worker, answering with a fresh state snapshot. The browser pairing is ended first,
 * whatever the outcome. Any failure before the configuration block returns its display text and
 * leaves the configuration untouched.
 */
#include <utility>

#include "api/address_rules.h"
#include "config/device_token.h"
#include "pairing_flows/pairing.h"
#include "pairing_flows/pairing_cancel.h"
#include "pairing_flows/pairing_requests.h"
#include "pairing_flows/server_base.h"
#include "util/white_space.h"
#include "worker/worker_control.h"

namespace bfp::app {

Result<UiState, std::string> pair(const AppHandle& app, std::string code,
                                  std::optional<std::string> api_base) {
    const std::string base = resolve_api_base(api_base);
    const std::string host = pairing_host_name(*app);

    // Whatever comes of the code, a browser pairing in progress ends here.
    reset_pairing(app);

    if (auto checked = address::check_server_base(base); !checked)
        return make_err(checked.error());
    const std::string trimmed(trim_white_space(code));

    auto client = build_http_client(PAIRING_TIMEOUT_SECS);
    if (!client)
        return make_err(client.error().display());
    auto redeemed = redeem_pairing_code(*client.value(), base, trimmed, host);
    if (!redeemed)
        return make_err(redeemed.error().display());
    PairResponse reply = std::move(redeemed).value();
    if (auto usable = require_usable_pairing(reply); !usable)
        return make_err(usable.error().display());

    AppState& state = app->state();
    const AppServices& services = app->services();
    // When the credential store takes the token, the configuration carries none; only a failed
    // store puts it in next.token.
    const bool stored = store_device_token(*services.credentials, state.credential_service,
                                           reply.device_id, reply.token);
    {
        auto config = state.config.lock();
        // A fresh AgentConfig rather than an edit: nothing of the previous pairing survives except
        // poll_wait, copied below.
        AgentConfig next;
        next.api_base = base;
        next.device_id = std::move(reply.device_id);
        next.shop = std::move(reply.shop);
        // The server's name for the device wins; without one, the computer's host name is
        // recorded.
        next.device_name = reply.name ? std::move(*reply.name) : host;
        if (!stored)
            next.token = std::move(reply.token);
        next.poll_wait = config->poll_wait;
        *config = std::move(next);
        // Saved while the lock is still held, so no other thread reads the new configuration
        // before its write has been tried.
        auto saved = config->save(state.config_path, *services.protection);
        if (!saved)
            return make_err(saved.error().display());
    }
    // A new pairing: the old store's outcomes must not answer its jobs.
    stop_worker(state);
    // Cleared between stop and start, so the new worker begins with no outcomes remembered from
    // the old store.
    services.job_env.handled->forget_outcomes();
    start_worker(app);
    return snapshot_state(*app);
}

}  // namespace bfp::app
