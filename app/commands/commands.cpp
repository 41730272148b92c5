/*
 * Dispatches the page's named commands to handlers and answers each request exactly through its
 * responder. The name is looked up in a static table; immediate handlers read their arguments and
 * resolve or reject before returning, while pairing, unpairing and test printing move the
 * responder into a detached task that answers when its body finishes. Handlers share the
 * application's runtime state behind its lock and publish changes with emit_state. Exceptions are
 * turned into rejections on both paths, in the dispatcher for immediate handlers and inside the
 * task for the others.
 */
#include "commands/commands.h"

#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/address_rules.h"
#include "commands/command_args.h"
#include "pairing_flows/pairing.h"
#include "pairing_flows/pairing_cancel.h"
#include "test_page/test_page.h"
#include "util/task.h"

namespace bfp::app {

UiState get_state(const App& app) {
    return snapshot_state(app);
}

// The answer is the state read back after the change; if reading it back fails, the requested
// value is reported instead.
Result<bool, std::string> set_autostart(const App& app, bool enabled) {
    shell::Autostart& autostart = app.shell().autostart();
    auto changed = enabled ? autostart.enable() : autostart.disable();
    if (!changed)
        return make_err(changed.error().message);
    auto now = autostart.is_enabled();
    return now.ok() ? now.value() : enabled;
}

Result<void, std::string> open_pairing_url(const App& app) {
    // The address is copied out under the lock so the shell's opener runs without the runtime
    // state held.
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
        // A pairing left in Error because its browser could not be opened returns to Waiting once
        // the address has opened here; other states are left as they are.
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
        // Only a resting state moves to Checking; a check already running or a later update stage
        // is not disturbed.
        if (s == UpdateView::State::Idle || s == UpdateView::State::Error ||
            s == UpdateView::State::UpToDate) {
            rs->update = UpdateView{UpdateView::State::Checking, std::nullopt, std::nullopt};
        }
    }
    // The event and the reply carry the state this command set; woken first,
    // a fast pass could already have replaced it in both.
    emit_state(app);
    UiState reply = snapshot_state(app);
    // The wake-up is sent after the reply is snapshotted, matching the order the comment above
    // requires.
    app.state().update_notify->notify_one();
    return reply;
}

UiState cancel_browser_pair(const AppHandle& app) {
    reset_pairing(app);
    return snapshot_state(*app);
}

namespace {

constexpr const char* STATE_NOT_READY = "the application is still starting";

// A state record is answered as its serialized JSON, an error as the rejection text.
void answer(shell::Responder& responder, const Result<UiState, std::string>& result) {
    if (result) {
        responder.resolve_json(result->serialize());
    } else {
        responder.reject(result.error());
    }
}

// Success with no value resolves as the JSON literal null.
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
    // Unowned: the body ends by itself, and the responder, not a handle, carries its outcome.
    spawn_detached([responder = std::move(responder), body = std::move(body)]() mutable noexcept {
        try {
            answer(responder, body());
        } catch (const std::exception& e) {
            responder.reject(e.what());
        } catch (...) {
            responder.reject("command failed");
        }
    });
}

// Rejects the request with the first failed argument, in the order given.
template <class... T>
bool reject_if_error(shell::Responder& responder, const Result<T, std::string>&... args) {
    // Rejects on the first failed argument and reports true, so the caller must stop without
    // answering again.
    auto rejected = [&](const auto& arg) {
        if (arg)
            return false;
        responder.reject(arg.error());
        return true;
    };
    // The || fold short-circuits, so at most one rejection is sent: with "code" missing and
    // "apiBase" mistyped, only the "code" error reaches the page.
    return (rejected(args) || ...);
}

// A command reads its arguments and answers through the request's responder,
// at once or from a task it hands the responder to.
using Command = void (*)(const AppHandle& app, shell::CommandRequest& request);

// Pairing by code and by browser: one required text, then "apiBase".
using PairingCommand = Result<UiState, std::string> (*)(const AppHandle&, std::string,
                                                        std::optional<std::string>);

// Both arguments are read before either is checked, and only valid values are moved into the task,
// so the task body never sees an error result; key is "code" for pair and "shop" for
// pair_via_browser.
void run_pairing_command(const AppHandle& app, shell::CommandRequest& request, std::string_view key,
                         PairingCommand command) {
    const nlohmann::json& args = *request.args;
    auto value = required_text(args, request.name, key);
    auto api_base = optional_text(args, request.name, "apiBase");
    if (reject_if_error(request.responder, value, api_base))
        return;
    // After this move the request no longer owns its responder; only the task can answer.
    run_as_task(std::move(request.responder), [app, command, value = std::move(value).value(),
                                               api_base = std::move(api_base).value()]() mutable {
        return command(app, std::move(value), std::move(api_base));
    });
}

// The only list of the page's commands.
const std::map<std::string_view, Command>& command_table() {
    // Built once on first use; the keys are views of string literals, so they stay valid for the
    // program's life.
    static const std::map<std::string_view, Command> table{
        {"get_state",
         [](const AppHandle& app, shell::CommandRequest& request) {
             request.responder.resolve_json(get_state(*app).serialize());
         }},
        {"set_autostart",
         [](const AppHandle& app, shell::CommandRequest& request) {
             // The command fails without calling the shell when "enabled" is absent or not a
             // boolean.
             auto enabled = required_bool(*request.args, request.name, "enabled");
             if (reject_if_error(request.responder, enabled))
                 return;
             auto result = set_autostart(*app, enabled.value());
             if (result) {
                 // Answers with a bare JSON boolean rather than a state record.
                 request.responder.resolve_json(result.value() ? "true" : "false");
             } else {
                 request.responder.reject(result.error());
             }
         }},
        {"open_pairing_url",
         [](const AppHandle& app, shell::CommandRequest& request) {
             answer(request.responder, open_pairing_url(*app));
         }},
        {"check_for_updates",
         [](const AppHandle& app, shell::CommandRequest& request) {
             request.responder.resolve_json(check_for_updates(*app).serialize());
         }},
        {"cancel_browser_pair",
         [](const AppHandle& app, shell::CommandRequest& request) {
             // This is the only entry that receives the handle rather than the application, since
             // resetting a pairing takes the handle.
             request.responder.resolve_json(cancel_browser_pair(app).serialize());
         }},
        {"pair",
         [](const AppHandle& app, shell::CommandRequest& request) {
             run_pairing_command(app, request, "code", &pair);
         }},
        {"pair_via_browser",
         [](const AppHandle& app, shell::CommandRequest& request) {
             run_pairing_command(app, request, "shop", &pair_via_browser);
         }},
        {"unpair",
         [](const AppHandle& app, shell::CommandRequest& request) {
             // Takes no arguments, so nothing is read from the request before the task starts.
             run_as_task(std::move(request.responder), [app] { return unpair(app); });
         }},
        {"test_print",
         [](const AppHandle& app, shell::CommandRequest& request) {
             auto printer = optional_text(*request.args, request.name, "printer");
             if (reject_if_error(request.responder, printer))
                 return;
             // An absent or null "printer" reaches test_print as an empty optional.
             run_as_task(std::move(request.responder), [app, printer = std::move(printer).value()] {
                 return test_print(app, printer);
             });
         }},
    };
    return table;
}

}  // namespace

bool invoke_handler(const AppHandle& app, shell::CommandRequest& request) {
    const auto& table = command_table();
    // An unknown name returns false before the state check, so the shell rejects it even while the
    // application is still starting.
    auto command = table.find(request.name);
    if (command == table.end())
        return false;
    // Every known command needs the application state; until it exists each request is rejected
    // here rather than handled.
    if (!app->has_state()) {
        request.responder.reject(STATE_NOT_READY);
        return true;
    }
    // Catches faults from immediate handlers and from argument reading; a task's own faults are
    // caught inside run_as_task.
    try {
        command->second(app, request);
    } catch (const std::exception& e) {
        request.responder.reject(e.what());
    } catch (...) {
        request.responder.reject("command failed");
    }
    return true;
}

}  // namespace bfp::app
