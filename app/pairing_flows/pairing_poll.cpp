/*
 * Polls the server for one browser pairing until it ends. Each round waits the current delay,
 * which can be cancelled, checks the deadline and fetches the status. It then keeps waiting, fails
 * the pairing with a text for the page, or approves it by installing the new configuration and
 * restarting the worker. Every ending goes through take_pairing_if, so a poll whose pairing was
 * reset or replaced changes nothing. Transient errors back off linearly up to a cap, and a pending
 * reply resets the delay to the server's hint.
 */
#include "pairing_flows/pairing_poll.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>

#include "config/device_token.h"
#include "log/logging.h"
#include "pairing_flows/pairing_cancel.h"
#include "pairing_flows/pairing_requests.h"
#include "pairing_replies/server_wait.h"
#include "state/ui_state.h"
#include "worker/worker_control.h"

namespace bfp::app {

namespace {

// One wait never asks the clock for more than this, so adding it to "now"
// cannot overflow inside the clock however long the server asked to wait.
constexpr std::chrono::milliseconds WAIT_SLICE = std::chrono::hours(24);

// Network failures and server replies 429 or 5xx are retried; every other kind or status ends the
// pairing.
bool is_transient(const ApiError& e) {
    return e.kind == ApiError::Kind::Network ||
           (e.kind == ApiError::Kind::Server && (e.status == 429 || e.status >= 500));
}

// Approval steps: the pending pairing is taken and the view set idle in one
// hold of the runtime lock; then the token, the configuration, the worker
// and one state event.
void approve(const AppHandle& app, const PairingPollInput& input, PairResponse pair) {
    AppState& state = app->state();
    // When the pairing was reset or replaced by a newer one, nothing is stored, so an approval for
    // an abandoned request is dropped.
    bool current = take_pairing_if(state, input.request_id,
                                   [](RuntimeState& rs) { rs.pairing = PairingView::idle(); });
    if (!current)
        return;
    const AppServices& services = app->services();
    bool stored = store_device_token(*services.credentials, state.credential_service,
                                     pair.device_id, pair.token);
    {
        auto config = state.config.lock();
        AgentConfig next;
        next.api_base = input.api_base;
        next.device_id = std::move(pair.device_id);
        next.shop = std::move(pair.shop);
        next.device_name = pair.name ? std::move(*pair.name) : input.host_name;
        if (!stored)
            next.token = std::move(pair.token);
        next.poll_wait = config->poll_wait;
        *config = std::move(next);
        auto saved = config->save(state.config_path, *services.protection);
        // Unlike pairing by code, a failed save only logs: the pairing has already left the
        // pending state, and the worker restarts on the in-memory configuration.
        if (!saved) {
            log::get(log::APP)->warn("paired, but saving config failed: {}",
                                     saved.error().display());
        }
    }
    // A new pairing: the old store's outcomes must not answer its jobs.
    stop_worker(state);
    services.job_env.handled->forget_outcomes();
    start_worker(app);
    emit_state(*app);
}

}  // namespace

const char* expiry_text(bool seen) {
    return seen ? EXPIRED_SEEN_TEXT : EXPIRED_UNSEEN_TEXT;
}

std::string refusal_text(const std::string& code) {
    if (code == "companion_disabled")
        return COMPANION_DISABLED_TEXT;
    return "The store declined the pairing (" + code + ").";
}

std::uint64_t transient_delay(std::uint64_t failures, std::uint64_t interval) {
    // failures + 1, except at UINT64_MAX, where the addition would wrap to 0 and the division
    // below would be by zero.
    const std::uint64_t factor = failures == UINT64_MAX ? failures : failures + 1;
    // The product is checked before it is formed. With failures 2 and interval 12: factor 3, 30 /
    // 3 = 10, and 12 > 10 gives 30 without computing 36. With interval 5: min(15, 30) = 15.
    if (interval > TRANSIENT_DELAY_MAX_SECS / factor)
        return TRANSIENT_DELAY_MAX_SECS;
    return std::min(factor * interval, TRANSIENT_DELAY_MAX_SECS);
}

bool wait_seconds(Clock& clock, std::uint64_t seconds, std::stop_token stop) {
    // For example, 3 seconds become 3000 ms; a value too large for milliseconds saturates instead
    // of wrapping.
    auto remaining = saturating_seconds<std::chrono::milliseconds>(seconds);
    // A do-while, so a wait of 0 seconds still makes one sleep_for call with a zero step.
    do {
        auto step = std::min(remaining, WAIT_SLICE);
        if (!clock.sleep_for(step, stop))
            return false;
        remaining -= step;
    } while (remaining > std::chrono::milliseconds::zero());
    return true;
}

void pairing_poll_loop(AppHandle app, PairingPollInput input, WatchReceiver cancel) {
    auto client = build_http_client(PAIRING_TIMEOUT_SECS);
    if (!client) {
        fail_pairing(app, input.request_id, client.error().display());
        return;
    }
    std::shared_ptr<Clock> clock = app->services().clock;
    // now + expires_in + 360 s of grace, each addition saturating. The deadline is checked only
    // after a wait, so expiry is noticed up to one delay late.
    const Clock::Instant deadline =
        saturating_add(saturating_add(clock->now(), saturating_seconds(input.expires_in)),
                       saturating_seconds(PAIRING_GRACE_SECS));
    std::uint64_t failures = 0;
    bool seen = false;
    // The first status request also waits one full interval; nothing is fetched at once.
    std::uint64_t delay = input.interval;

    while (true) {
        // Any change of the signal, or its sender dropped, ends the poll silently.
        if (!wait_seconds(*clock, delay, cancel.changed_token()))
            return;
        if (clock->now() >= deadline) {
            fail_pairing(app, input.request_id, expiry_text(seen));
            return;
        }
        auto status = fetch_agent_pairing_status(*client.value(), input.api_base, input.request_id,
                                                 input.poll_token);
        if (status) {
            if (auto* pending = std::get_if<AgentPairingStatus::Pending>(&status->kind)) {
                // Once the server reports the approval page as opened, seen stays true and picks
                // the expiry text.
                seen = seen || pending->seen;
                failures = 0;
                // A hint of 0 is raised to 1 so the loop never spins; without a hint, the input
                // interval is used.
                delay = std::max<std::uint64_t>(pending->retry_in.value_or(input.interval), 1);
                continue;
            }
            if (auto* failed = std::get_if<AgentPairingStatus::Failed>(&status->kind)) {
                fail_pairing(app, input.request_id, refusal_text(failed->code));
                return;
            }
            approve(app, input,
                    std::move(std::get<AgentPairingStatus::Approved>(status->kind).pair));
            return;
        }
        const ApiError& e = status.error();
        // The server no longer knows the request; this is treated as expiry, not as an error.
        if (e.kind == ApiError::Kind::Server && e.status == 404) {
            fail_pairing(app, input.request_id, expiry_text(seen));
            return;
        }
        if (!is_transient(e)) {
            fail_pairing(app, input.request_id, e.display());
            return;
        }
        // With interval 5, consecutive failures wait 10, 15, 20, 25, then 30 from then on; a
        // pending reply sets failures back to 0.
        ++failures;
        delay = transient_delay(failures, input.interval);
        log::get(log::APP)->warn("pairing poll hiccup (retrying): {}", e.display());
    }
}

}  // namespace bfp::app
