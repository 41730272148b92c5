/*
 * Turns the text a page posts into a checked command and builds the window.__bfp scripts that
 * answer it. parse_page_message checks the id, command and arguments. dispatch_page_message passes
 * the request to the command handler with a Responder that captures the id and turns the handler's
 * reply into a resolve_script or reject_script call. Every value put into a script goes through
 * to_script_value.
 */
#include "shell/page_bridge.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "log/logging.h"

namespace bfp::shell {

namespace {

// The largest integer a page's number holds exactly.
constexpr std::int64_t MAX_SAFE_ID = (std::int64_t{1} << 53) - 1;

// An indent of -1 gives compact one-line output, and replace turns invalid UTF-8 into U+FFFD
// instead of throwing, so an error text with bad bytes still yields a script.
std::string to_script_value(const nlohmann::json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

// Wraps the text as a JSON string, so quotes and control characters are escaped: a"b becomes
// "a\"b".
std::string text_value(std::string_view text) {
    return to_script_value(nlohmann::json(std::string(text)));
}

}  // namespace

Result<PageMessage, PageMessageError> parse_page_message(std::string_view text) {
    // Parsing without exceptions yields a discarded value on bad text, which is_object refuses
    // just like an array or a number.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object())
        return make_err(PageMessageError{std::nullopt, "the page message is not a JSON object"});
    auto id = j.find("id");
    // An id that is missing, fractional such as 1.5, negative, or above 2^53-1 is refused without
    // an id, so the page's call gets no answer.
    if (id == j.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
        id->get<std::int64_t>() > MAX_SAFE_ID) {
        return make_err(PageMessageError{std::nullopt, "the page message has no usable id"});
    }
    PageMessage m;
    m.id = id->get<std::int64_t>();
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string()) {
        // From here on the id is known, so each error carries it and the page's call can be
        // rejected.
        return make_err(PageMessageError{m.id, "the page message names no command"});
    }
    m.cmd = cmd->get<std::string>();
    auto args = j.find("args");
    // A missing or null args leaves m.args at its default value.
    if (args != j.end() && !args->is_null()) {
        if (!args->is_object())
            return make_err(PageMessageError{m.id, "the command arguments are not an object"});
        m.args = *args;
    }
    return m;
}

std::string resolve_script(std::int64_t id, std::string_view result_json) {
    nlohmann::json value = nlohmann::json::parse(result_json, nullptr, /*allow_exceptions=*/false);
    // A reply that is not valid JSON is turned into a rejection under the same id.
    if (value.is_discarded())
        return reject_script(id, "the command's result is not JSON");
    return "window.__bfp.resolve(" + std::to_string(id) + ", " + to_script_value(value) + ");";
}

std::string reject_script(std::int64_t id, std::string_view error) {
    return "window.__bfp.reject(" + std::to_string(id) + ", " + text_value(error) + ");";
}

std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json) {
    nlohmann::json value = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    // As JSON text in a string: cheap for the page to take in, and a page
    // that draws only the newest of many records parses only that one.
    return "window.__bfp.emit(" + text_value(event) + ", " + text_value(to_script_value(value)) +
           ");";
}

void dispatch_page_message(std::string_view text, const CommandHandler& handler,
                           std::function<void(std::string script)> answer) {
    auto parsed = parse_page_message(text);
    // A parse failure is logged, and only one that carries an id is answered, as a rejection.
    if (!parsed) {
        log::get(log::APP)->warn("ignored a page message: {}", parsed.error().message);
        if (parsed.error().id)
            answer(reject_script(*parsed.error().id, parsed.error().message));
        return;
    }
    PageMessage message = std::move(parsed).value();
    log::get(log::APP)->debug("page command {} ({})", message.cmd, message.id);
    // The id is copied before message.args is moved, and the closure captures it together with
    // answer, so a reply that arrives later still names the right call.
    const std::int64_t id = message.id;
    CommandRequest request{
        message.cmd, std::move(message.args),
        Responder([answer = std::move(answer), id](CommandReply reply) {
            answer(reply ? resolve_script(id, reply.value()) : reject_script(id, reply.error()));
        })};
    bool handled = false;
    try {
        // An empty handler and one that returns false both lead to the unknown-command rejection
        // below.
        handled = handler && handler(request);
    } catch (const std::exception& e) {
        // Returns right after rejecting, so the unknown-command rejection is not sent as well.
        request.responder.reject(e.what());
        return;
    }
    if (!handled)
        request.responder.reject("unknown command " + request.name);
}

}  // namespace bfp::shell
