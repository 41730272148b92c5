/*
 * Starts a pairing that the user approves in a browser. The store and server base are checked
 * before anything changes, then any earlier pairing is reset, the server is asked for a pairing
 * request, and the request is stored as the pending pairing together with the sending side of a
 * cancel watch. The approval address is opened, a failure to open marking the view as Error while
 * the pairing stays pending, and a detached task polls the server holding the receiving side, so
 * whoever later takes the pending pairing can stop it. Runtime state is changed only under its
 * lock, and the page is told through emit_state.
 */
#include <utility>

#include "api/address_rules.h"
#include "api/api_client.h"
#include "pairing_flows/pairing.h"
#include "pairing_flows/pairing_cancel.h"
#include "pairing_flows/pairing_poll.h"
#include "pairing_flows/pairing_requests.h"
#include "pairing_flows/server_base.h"
#include "platform/host_name.h"
#include "shop/normalize_shop.h"
#include "util/task.h"
#include "util/watch.h"

namespace bfp::app {

namespace {

// The opener's reason is spliced in where the "{}" placeholder stands in the message text.
std::string browser_open_failed(const std::string& reason) {
    const std::string_view text = BROWSER_OPEN_FAILED_TEXT;
    const std::size_t slot = text.find("{}");
    std::string out(text.substr(0, slot));
    out += reason;
    out += text.substr(slot + 2);
    return out;
}

// The opener's error, or none when the browser opened.
std::optional<std::string> open_in_browser(const App& app, const std::string& url) {
    // The address is checked before the opener sees it; a refusal reads as an opening failure.
    if (!address::opener_accepts(url))
        return std::string(LINK_NOT_WEB_ADDRESS_TEXT);
    auto opened = app.shell().open_url(url);
    if (!opened)
        return opened.error().message;
    return std::nullopt;
}

}  // namespace

std::string pairing_host_name(const App& app) {
    auto read = app.services().job_env.host_name;
    // A host-name reader set in the job environment takes precedence over the platform's own name,
    // and an empty name becomes UNKNOWN_HOST_NAME.
    std::string name = read ? read() : host_name();
    return name.empty() ? std::string(UNKNOWN_HOST_NAME) : name;
}

Result<UiState, std::string> pair_via_browser(const AppHandle& app, std::string shop,
                                              std::optional<std::string> api_base) {
    // Store and server base are validated before reset_pairing, so bad input leaves a pairing that
    // is already waiting untouched.
    const std::string base = resolve_api_base(api_base);
    auto canonical = normalize_shop(shop);
    if (!canonical)
        return make_err(std::move(canonical).error());
    // Refused like a bad store address: nothing changes, a waiting pairing goes on.
    if (auto checked = address::check_server_base(base); !checked)
        return make_err(checked.error());
    const std::string host = pairing_host_name(*app);

    reset_pairing(app);

    auto client = build_http_client(PAIRING_TIMEOUT_SECS);
    if (!client)
        return make_err(client.error().display());
    auto started = start_agent_pairing(*client.value(), base, *canonical, host);
    if (!started)
        return make_err(started.error().display());
    AgentPairingStart start = std::move(started).value();

    // The sender goes into the pending pairing and the receiver into the poll task; initial value
    // false means not cancelled.
    auto [cancel_tx, cancel_rx] = make_watch(false);
    std::optional<PendingPairing> replaced;
    {
        auto rs = app->state().runtime.lock();
        // The previous pending pairing is taken under the lock but aborted after it is released.
        replaced = std::move(rs->pending_pairing);
        rs->pending_pairing =
            PendingPairing{start.request_id, start.poll_token, base, std::move(cancel_tx)};
        rs->pairing = PairingView{PairingView::State::Waiting, std::nullopt, start.user_code,
                                  start.browser_url};
    }
    // Another start stored its pairing meanwhile: only the newest survives.
    if (replaced)
        abort_pending_pairing(std::move(*replaced));

    // On failure the pairing stays pending with its address, so open_pairing_url can retry it and
    // return the view to Waiting.
    if (auto open_error = open_in_browser(*app, start.browser_url)) {
        auto rs = app->state().runtime.lock();
        // Only while this pairing is still the one shown; a newer start or a
        // cancel owns the view otherwise.
        if (rs->pending_pairing && rs->pending_pairing->request_id == start.request_id) {
            rs->pairing.state = PairingView::State::Error;
            rs->pairing.error = browser_open_failed(*open_error);
        }
    }
    emit_state(*app);

    // The poll interval is raised to at least one second, so a server interval of 0 becomes 1.
    PairingPollInput input{start.request_id, base,
                           start.poll_token, host,
                           start.expires_in, std::max<std::uint64_t>(start.interval, 1)};
    // Stopped through PendingPairing::cancel by whoever takes the pairing; else it ends by itself.
    spawn_detached([app, input = std::move(input), cancel = std::move(cancel_rx)]() mutable {
        pairing_poll_loop(std::move(app), std::move(input), std::move(cancel));
    });
    // The reply is a fresh snapshot, which may already reflect the poll task's first change.
    return snapshot_state(*app);
}

}  // namespace bfp::app
