#include "commands/commands.h"

#include <exception>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/address_rules.h"
#include "commands/command_args.h"
#include "pairing/pairing.h"
#include "pairing/pairing_cancel.h"
#include "test_page/test_page.h"

namespace bfp::app {

UiState get_state(const App& app) {
    return snapshot_state(app);
}

Result<bool, std::string> set_autostart(const App& app, bool enabled) {
    shell::Autostart& autostart = app.shell().autostart();
    auto changed = enabled ? autostart.enable() : autostart.disable();
    if (!changed)
        return make_err(changed.error().message);
    auto now = autostart.is_enabled();
    return now.ok() ? now.value() : enabled;
}

Result<void, std::string> open_pairing_url(const App& app) {
    std::string url;
    {
        auto rs = app.state().runtime.lock();
        if (!rs->pairing.browser_url)
            return make_err(std::string(NO_PAIRING_TEXT));
        url = *rs->pairing.browser_url;
    }
    if (!address::opener_accepts(url))
        return make_err(std::string(NOT_WEB_ADDRESS_TEXT));
    auto opened = app.shell().open_url(url);
    if (!opened)
        return make_err(opened.error().message);
    {
        auto rs = app.state().runtime.lock();
        if (rs->pairing.state == PairingView::State::Error && rs->pairing.browser_url) {
            rs->pairing.state = PairingView::State::Waiting;
            rs->pairing.error.reset();
        }
    }
    emit_state(app);
    return {};
}

UiState check_for_updates(const App& app) {
    {
        auto rs = app.state().runtime.lock();
        auto s = rs->update.state;
        if (s == UpdateView::State::Idle || s == UpdateView::State::Error ||
            s == UpdateView::State::UpToDate) {
            rs->update = UpdateView{UpdateView::State::Checking, std::nullopt, std::nullopt};
        }
    }
    // The event and the reply carry the state this command set; woken first,
    // a fast pass could already have replaced it in both.
    emit_state(app);
    UiState reply = snapshot_state(app);
    app.state().update_notify->notify_one();
    return reply;
}

UiState cancel_browser_pair(const AppHandle& app) {
    reset_pairing(app);
    return snapshot_state(*app);
}

namespace {

constexpr const char* STATE_NOT_READY = "the application is still starting";

void answer(shell::Responder& responder, const Result<UiState, std::string>& result) {
    if (result) {
        responder.resolve_json(result->serialize());
    } else {
        responder.reject(result.error());
    }
}

void answer(shell::Responder& responder, const Result<void, std::string>& result) {
    if (result) {
        responder.resolve_json("null");
    } else {
        responder.reject(result.error());
    }
}

// Runs a command body as a task that answers when it ends; a fault inside it
// becomes the error text instead of crossing the thread.
template <class Body>
void run_as_task(shell::Responder responder, Body body) {
    spawn_task([responder = std::move(responder), body = std::move(body)]() mutable noexcept {
        try {
            answer(responder, body());
        } catch (const std::exception& e) {
            responder.reject(e.what());
        } catch (...) {
            responder.reject("command failed");
        }
    });
}

template <class T>
bool reject_if_error(shell::Responder& responder, const Result<T, std::string>& arg) {
    if (arg)
        return false;
    responder.reject(arg.error());
    return true;
}

}  // namespace

bool invoke_handler(const AppHandle& app, shell::CommandRequest& request) {
    const std::string& name = request.name;
    const nlohmann::json& args = *request.args;
    shell::Responder& responder = request.responder;

    static const char* const KNOWN[] = {
        "get_state",           "set_autostart", "open_pairing_url", "check_for_updates",
        "cancel_browser_pair", "pair",          "pair_via_browser", "unpair",
        "test_print"};
    bool known = false;
    for (const char* k : KNOWN)
        known = known || name == k;
    if (!known)
        return false;
    if (!app->has_state()) {
        responder.reject(STATE_NOT_READY);
        return true;
    }

    try {
        if (name == "get_state") {
            responder.resolve_json(get_state(*app).serialize());
        } else if (name == "set_autostart") {
            auto enabled = required_bool(args, name, "enabled");
            if (reject_if_error(responder, enabled))
                return true;
            auto result = set_autostart(*app, enabled.value());
            if (result) {
                responder.resolve_json(result.value() ? "true" : "false");
            } else {
                responder.reject(result.error());
            }
        } else if (name == "open_pairing_url") {
            answer(responder, open_pairing_url(*app));
        } else if (name == "check_for_updates") {
            responder.resolve_json(check_for_updates(*app).serialize());
        } else if (name == "cancel_browser_pair") {
            responder.resolve_json(cancel_browser_pair(app).serialize());
        } else if (name == "pair") {
            auto code = required_text(args, name, "code");
            if (reject_if_error(responder, code))
                return true;
            auto api_base = optional_text(args, name, "apiBase");
            if (reject_if_error(responder, api_base))
                return true;
            run_as_task(std::move(responder), [app, code = std::move(code).value(),
                                               api_base = std::move(api_base).value()]() mutable {
                return pair(app, std::move(code), std::move(api_base));
            });
        } else if (name == "pair_via_browser") {
            auto shop = required_text(args, name, "shop");
            if (reject_if_error(responder, shop))
                return true;
            auto api_base = optional_text(args, name, "apiBase");
            if (reject_if_error(responder, api_base))
                return true;
            run_as_task(std::move(responder), [app, shop = std::move(shop).value(),
                                               api_base = std::move(api_base).value()]() mutable {
                return pair_via_browser(app, std::move(shop), std::move(api_base));
            });
        } else if (name == "unpair") {
            run_as_task(std::move(responder), [app] { return unpair(app); });
        } else if (name == "test_print") {
            auto printer = optional_text(args, name, "printer");
            if (reject_if_error(responder, printer))
                return true;
            run_as_task(std::move(responder), [app, printer = std::move(printer).value()] {
                return test_print(app, printer);
            });
        }
    } catch (const std::exception& e) {
        responder.reject(e.what());
    } catch (...) {
        responder.reject("command failed");
    }
    return true;
}

}  // namespace bfp::app
