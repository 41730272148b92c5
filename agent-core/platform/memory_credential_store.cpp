/*
 * Keeps credentials in memory, in a map keyed by the (service, account) pair and guarded by a
 * mutex, and lives only as long as the store object. Built with refuse_writes, it fails every set
 * as a platform store may refuse, so no entry is ever added and get and remove always report a
 * missing entry.
 */
#include <map>
#include <mutex>
#include <utility>

#include "platform/credential_store.h"

namespace bfp {
namespace {

class MemoryCredentialStore final : public CredentialStore {
  public:
    explicit MemoryCredentialStore(bool refuse_writes) : refuse_writes_(refuse_writes) {}

    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
        // Checked before locking because the flag is const and set only in the constructor.
        if (refuse_writes_)
            return make_err(CredentialError{"the credential store refused the entry"});
        std::lock_guard lock(m_);
        // An existing entry for the same pair is overwritten.
        entries_[key(service, account)] = std::string(secret);
        return {};
    }

    Result<std::string, CredentialError> get(std::string_view service,
                                             std::string_view account) override {
        std::lock_guard lock(m_);
        auto it = entries_.find(key(service, account));
        if (it == entries_.end())
            return make_err(CredentialError{"no matching entry found"});
        // Hands back a copy, taken while the lock is held.
        return it->second;
    }

    Result<void, CredentialError> remove(std::string_view service,
                                         std::string_view account) override {
        std::lock_guard lock(m_);
        // erase returns how many entries it removed; zero means the pair was absent, which is
        // reported as an error.
        if (entries_.erase(key(service, account)) == 0)
            return make_err(CredentialError{"no matching entry found"});
        return {};
    }

  private:
    static std::pair<std::string, std::string> key(std::string_view service,
                                                   std::string_view account) {
        return {std::string(service), std::string(account)};
    }

    const bool refuse_writes_;
    std::mutex m_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::shared_ptr<CredentialStore> memory_credential_store(bool refuse_writes) {
    return std::make_shared<MemoryCredentialStore>(refuse_writes);
}

}  // namespace bfp
