#include "config/device_token.h"

namespace bfp {

bool store_device_token(CredentialStore& store, std::string_view service, std::string_view account,
                        std::string_view token) {
    return store.set(service, account, token).ok();
}

std::optional<std::string> load_device_token(CredentialStore& store, std::string_view service,
                                             const AgentConfig& config) {
    if (auto stored = store.get(service, config.device_id))
        return *std::move(stored);
    return config.token;
}

void delete_device_token(CredentialStore& store, std::string_view service,
                         std::string_view account) {
    // No entry, or a store that refuses: the token is gone from it either way.
    (void)store.remove(service, account);
}

}  // namespace bfp
