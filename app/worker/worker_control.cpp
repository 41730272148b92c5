/*
 * Starts and stops the background job loop and feeds its events into the shared runtime state.
 * start_worker retires any current worker, copies the generation and the config under their locks,
 * then checks pairing, the server address, the token and the client. It then spawns run_jobs, plus
 * a detached state_update_task, joined by an unbounded event queue, with a stop watch for ending
 * the loop. The generation ties each event stream to the configuration it was built from: the new
 * worker is kept only if the generation is unchanged and no update hold is set. The update task
 * drops events once the generation moves on, and every state change is followed by emit_state
 * outside the runtime lock.
 */
#include "worker/worker_control.h"

#include <algorithm>
#include <utility>

#include "api/address_rules.h"
#include "api/api_client.h"
#include "config/device_token.h"
#include "jobs/job_loop.h"
#include "state/ui_state.h"
#include "util/task.h"
#include "util/watch.h"

namespace bfp::app {

// Examples: 2 becomes 5, 60 becomes 25, and 10 stays 10.
std::uint64_t clamp_poll_wait(std::uint64_t configured) {
    return std::clamp(configured, POLL_WAIT_MIN, POLL_WAIT_MAX);
}

std::string insecure_server_base_text(std::string_view api_base) {
    return "insecure server address " + std::string(api_base) +
           " — http:// is allowed only for a server on this computer (localhost); re-pair "
           "the agent";
}

namespace {

// The lock guard is released at the end of the inner block, so emit_state runs without the runtime
// lock held.
void set_offline(const App& app, std::string message) {
    {
        auto rs = app.state().runtime.lock();
        rs->conn = ConnState::offline(std::move(message));
    }
    emit_state(app);
}

}  // namespace

// std::exchange leaves worker empty under the same lock, so the next start finds no worker; the
// old one goes to retire_worker.
void stop_worker(AppState& state) {
    auto rs = state.runtime.lock();
    retire_worker(*rs, std::exchange(rs->worker, std::nullopt));
}

void start_worker(const AppHandle& app) {
    AppState& state = app->state();
    // Stopping comes first, so every early return below (on hold, unpaired, or an error) leaves no
    // worker running.
    stop_worker(state);

    std::uint64_t generation = 0;
    {
        auto rs = state.runtime.lock();
        if (rs->update_hold)
            return;
        // The generation is copied before the slow setup, so the check at the end can see an
        // unpairing made in the meantime.
        generation = rs->generation;
    }

    // A copy of the config, so the lock is not held while the token loads and the client is built.
    AgentConfig config = [&] {
        auto c = state.config.lock();
        return c->clone();
    }();
    if (!config.is_paired())
        return;

    // The pairing rule holds for a hand-edited config.json too: no device
    // token in the clear across a network.
    if (!address::check_server_base(config.api_base)) {
        set_offline(*app, insecure_server_base_text(config.api_base));
        return;
    }

    const AppServices& services = app->services();
    std::optional<std::string> token =
        load_device_token(*services.credentials, state.credential_service, config);
    if (!token) {
        set_offline(*app, TOKEN_MISSING_TEXT);
        return;
    }

    auto client = ApiClient::create(config.api_base, *token);
    if (!client) {
        set_offline(*app, client.error().display());
        return;
    }

    std::shared_ptr<PrinterBackend> backend = services.make_printer(resolve_pdfium_folder(*app));
    auto [event_tx, event_rx] = make_unbounded_queue<WorkerEvent>();
    auto [stop_tx, stop_rx] = make_watch(false);
    const std::uint64_t wait = clamp_poll_wait(config.poll_wait);

    WorkerHandle started{
        std::move(stop_tx),
        spawn_task([client = std::move(client).value(), backend = std::move(backend),
                    events = std::move(event_tx), wait, stop = std::move(stop_rx),
                    env = services.job_env]() mutable {
            // The lambda is mutable so its captures can be moved into run_jobs.
            run_jobs(std::move(client), std::move(backend), std::move(events), wait,
                     std::move(stop), std::move(env));
        })};

    {
        auto rs = state.runtime.lock();
        // Also when an unpairing came in between: the configuration this loop
        // was built from is gone, so it must not become the current worker.
        if (rs->update_hold || rs->generation != generation) {
            retire_worker(*rs, std::move(started));
        } else {
            // A concurrent start stored a worker after our stop: stop that
            // one too and keep it where the update cycle will wait for it.
            retire_worker(*rs, std::exchange(rs->worker, std::move(started)));
        }
    }

    // Unowned: it ends by itself once its job loop, which a WorkerHandle owns, closes the queue.
    spawn_detached([app, events = std::move(event_rx), generation]() mutable {
        state_update_task(app, std::move(events), generation);
    });
}

void apply_worker_event(RuntimeState& rs, WorkerEvent event) {
    // Each of the three event kinds updates its own part of the state; any other alternative is
    // ignored.
    if (auto* conn = std::get_if<ConnState>(&event)) {
        rs.conn = std::move(*conn);
    } else if (auto* printers = std::get_if<PrintersEvent>(&event)) {
        rs.printers = std::move(printers->printers);
        rs.server_default = std::move(printers->server_default);
    } else if (auto* entry = std::get_if<LogEntry>(&event)) {
        // An entry with a known id replaces the old one in place. A new id goes to the front, and
        // the oldest entries drop off the back past LOG_MAX_ENTRIES.
        auto same = std::find_if(rs.log.begin(), rs.log.end(),
                                 [&](const LogEntry& e) { return e.id == entry->id; });
        if (same != rs.log.end()) {
            *same = std::move(*entry);
        } else {
            rs.log.push_front(std::move(*entry));
            while (rs.log.size() > LOG_MAX_ENTRIES)
                rs.log.pop_back();
        }
    }
}

void state_update_task(const AppHandle& app, QueueReceiver<WorkerEvent> events,
                       std::uint64_t generation) {
    // The loop ends when receive gives nothing, which is when the queue closes.
    while (auto event = events.receive()) {
        {
            auto rs = app->state().runtime.lock();
            // A stale event is skipped without an emit, but the loop keeps draining the queue
            // until it closes.
            if (rs->generation != generation)
                continue;
            apply_worker_event(*rs, std::move(*event));
        }
        emit_state(*app);
    }
}

std::optional<std::filesystem::path> resolve_pdfium_folder(const App& app) {
    // Without a resource folder, no PDFium folder is given.
    auto dir = app.shell().resource_dir();
    if (!dir)
        return std::nullopt;
    return dir.value() / "resources";
}

}  // namespace bfp::app
