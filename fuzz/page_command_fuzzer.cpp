// What the page posts, as the command dispatcher receives it: the message,
// then the arguments each command reads, then the answer scripts.
#include <nlohmann/json.hpp>

#include "commands/command_args.h"
#include "fuzz_input.h"
#include "shell/page_bridge.h"

namespace {

// True only when every byte is below 0x80, the property each script builder must keep whatever the
// page sent.
bool is_ascii(const std::string& script) {
    for (char c : script) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bfp;
    auto message = shell::parse_page_message(fuzz::text(data, size));
    if (!message) {
        // A rejection script is built only when the parse error carries an id.
        if (message.error().id) {
            fuzz::require(
                is_ascii(shell::reject_script(*message.error().id, message.error().message)),
                "a rejection script is ASCII");
        }
        return 0;
    }
    const nlohmann::json& args = *message->args;
    const std::string& cmd = message->cmd;
    // answer ends up holding the last text or error the argument readers gave, so the scripts
    // below are built from fuzzed strings.
    std::string answer = cmd;
    if (auto enabled = app::required_bool(args, cmd, "enabled"); !enabled)
        answer = enabled.error();
    if (auto code = app::required_text(args, cmd, "code"); !code)
        answer = code.error();
    else
        answer = *code;
    if (auto shop = app::required_text(args, cmd, "shop"); !shop)
        answer = shop.error();
    // optional_text gives an error, nothing, or a text, and only an error or a present text
    // replaces answer.
    for (const char* key : {"apiBase", "printer"}) {
        auto v = app::optional_text(args, cmd, key);
        if (!v)
            answer = v.error();
        else if (*v)
            answer = **v;
    }
    fuzz::require(is_ascii(shell::reject_script(message->id, answer)),
                  "a rejection script is ASCII");
    fuzz::require(is_ascii(shell::resolve_script(message->id, args.dump())),
                  "a resolution script is ASCII");
    // emit_script may give no script for a command; only a script it does give is checked.
    if (auto emitted = shell::emit_script(cmd, args.dump()))
        fuzz::require(is_ascii(*emitted), "an event script is ASCII");
    return 0;
}
