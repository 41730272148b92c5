#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/desktop_shell.h"
#include "util/result.h"

// Both sides of the page bridge that every web-view host shares: the message
// text the page posts, and the script that answers it. Every value that goes
// into a script is written as JSON with only ASCII characters, so no text of
// a command result or an error can end the call early or run as script.
namespace bfp::shell {

// One message the page posts: {"id": <integer>, "cmd": <text>, "args": <object>}.
struct PageMessage {
    std::int64_t id = 0;
    std::string cmd;
    json::HeldValue args;
};

struct PageMessageError {
    // Present when the message carried a usable id, so the page can be told.
    std::optional<std::int64_t> id;
    std::string message;
};

Result<PageMessage, PageMessageError> parse_page_message(std::string_view text);

// window.__bfp.resolve(id, <result>). A result that is not one JSON value
// becomes a rejection instead.
std::string resolve_script(std::int64_t id, std::string_view result_json);
// window.__bfp.reject(id, "<error>"); invalid UTF-8 is replaced.
std::string reject_script(std::int64_t id, std::string_view error);
// window.__bfp.emit("<event>", "<payload as JSON text>"); none when the
// payload is not JSON.
std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json);

// Hands one page message to the command handler. The answer's script goes to
// `answer` exactly once (at once for a message the page got wrong, later and
// from any thread for a command); a message without a usable id gets none.
void dispatch_page_message(std::string_view text, const CommandHandler& handler,
                           std::function<void(std::string script)> answer);

}  // namespace bfp::shell
