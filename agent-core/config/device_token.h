#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/agent_config.h"
#include "platform/credential_store.h"

namespace bfp {

// True only when the token now stands in the credential store.
bool store_device_token(CredentialStore& store, std::string_view service, std::string_view account,
                        std::string_view token);
// The credential store's token for the record's device id, else the record's own.
std::optional<std::string> load_device_token(CredentialStore& store, std::string_view service,
                                             const AgentConfig& config);
void delete_device_token(CredentialStore& store, std::string_view service, std::string_view account);

}  // namespace bfp
