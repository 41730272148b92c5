/*
 * Reads a pairing code and a server base from the environment and, after the loopback and
 * already-paired checks, dispatches the "pair" command and logs its reply. Nothing is returned to
 * the caller, so every outcome shows only in the log.
 */
#include "pairing_flows/dev_pairing.h"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/address_rules.h"
#include "commands/commands.h"
#include "log/logging.h"

namespace bfp::app {

void pair_for_development(const AppHandle& app) {
    const char* code = std::getenv(DEV_PAIR_CODE_VAR);
    const char* base = std::getenv(DEV_PAIR_API_BASE_VAR);
    if (!code || !base)
        return;
    auto logger = log::get(log::APP);
    auto url = address::request_url(base);
    // A base that does not parse as a request URL is refused the same way as a host off this
    // computer, and the warning shows the raw variable.
    if (!url || !address::is_loopback_host(url->host)) {
        logger->warn("development pairing refused: {} is not a server on this computer", base);
        return;
    }
    if (app->state().config.lock()->is_paired()) {
        logger->info("development pairing skipped: already paired");
        return;
    }
    shell::CommandRequest request;
    request.name = "pair";
    request.args = nlohmann::json{{"code", code}, {"apiBase", base}};
    request.responder = shell::Responder([logger](shell::CommandReply reply) {
        if (!reply) {
            logger->warn("development pairing failed: {}", reply.error());
            return;
        }
        // Parsed without exceptions: a reply that is not JSON gives a discarded value, is_object
        // is false, and the log shows an empty shop instead of the callback throwing.
        auto state = nlohmann::json::parse(reply.value(), nullptr, false);
        std::string shop = state.is_object() && state["shop"].is_string()
                               ? state["shop"].get<std::string>()
                               : std::string();
        logger->info("development pairing: paired with {}", shop);
    });
    invoke_handler(app, request);
}

}  // namespace bfp::app
