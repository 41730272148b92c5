#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace bfp {

struct CredentialError {
    std::string message;
};

// The operating system's secret store, addressed by (service, account).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                              std::string_view secret) = 0;
    virtual Result<std::string, CredentialError> get(std::string_view service, std::string_view account) = 0;
    virtual Result<void, CredentialError> remove(std::string_view service, std::string_view account) = 0;
};

// The platform's store: the Credential Manager on Windows; the Secret Service
// on Linux where one is reachable, else a store that refuses every write.
std::shared_ptr<CredentialStore> platform_credential_store();

// A store in memory, for tests; refuse_writes makes it act like a store that
// rejects the entry.
std::shared_ptr<CredentialStore> memory_credential_store(bool refuse_writes = false);

}  // namespace bfp
