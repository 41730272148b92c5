#include "pairing_flows/pairing_cancel.h"

#include <optional>
#include <utility>

#include "api/api_client.h"
#include "api/path_segment.h"
#include "state/ui_state.h"
#include "util/task.h"

namespace bfp::app {

void reset_pairing(const AppHandle& app) {
    std::optional<PendingPairing> pending;
    {
        auto rs = app->state().runtime.lock();
        rs->pairing = PairingView::idle();
        pending = std::move(rs->pending_pairing);
        rs->pending_pairing.reset();
    }
    if (pending)
        abort_pending_pairing(std::move(*pending));
    emit_state(*app);
}

void abort_pending_pairing(PendingPairing pending) {
    pending.cancel.send(true);
    // Unowned: one request under its own time limit, whose answer nobody waits for.
    spawn_detached([request_id = std::move(pending.request_id),
                    poll_token = std::move(pending.poll_token),
                    api_base = std::move(pending.api_base)]() mutable {
        cancel_pairing_on_server(std::move(request_id), std::move(poll_token), std::move(api_base));
    });
    // The sender goes with `pending`, closing the signal for a poll that
    // still waits.
}

void cancel_pairing_on_server(std::string request_id, std::string poll_token,
                              std::string api_base) {
    auto client = build_http_client(PAIRING_CANCEL_TIMEOUT_SECS);
    if (!client)
        return;
    std::string url =
        join_url(api_base, "/companion/agent-pairing/" + path_segment(request_id) + ".json");
    http::Request request = bearer_request("DELETE", std::move(url), poll_token);
    auto response = send_request(*client.value(), request);
    if (!response)
        return;
    if (response->status < 200 || response->status > 299) {
        // Reads the body like every failed reply; the error itself is of no use here.
        (void)error_from_response(response.value());
    }
}

bool take_pairing_if(AppState& state, std::string_view request_id,
                     const std::function<void(RuntimeState&)>& on_match) {
    std::optional<PendingPairing> taken;
    {
        auto rs = state.runtime.lock();
        if (!rs->pending_pairing || rs->pending_pairing->request_id != request_id)
            return false;
        taken = std::move(rs->pending_pairing);
        rs->pending_pairing.reset();
        if (on_match)
            on_match(*rs);
    }
    // Dropping `taken` here closes the poll's cancel signal.
    return true;
}

void fail_pairing(const AppHandle& app, std::string_view request_id, std::string message) {
    bool matched = take_pairing_if(app->state(), request_id, [&](RuntimeState& rs) {
        rs.pairing = PairingView::failed(std::move(message));
    });
    if (matched)
        emit_state(*app);
}

}  // namespace bfp::app
