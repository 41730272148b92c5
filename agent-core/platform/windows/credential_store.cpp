// The Credential Manager: one generic credential per (service, account),
// target "{account}.{service}", the secret as UTF-16LE without a terminator.
#include "platform/credential_store.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace bfp {
namespace {

// Lets unique_credential hand the buffer CredReadW allocates back to CredFree when it leaves
// scope, so the early returns in get also free it.
struct CredFreeDeleter {
    void operator()(CREDENTIALW* c) const noexcept { CredFree(c); }
};
using unique_credential = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

// Reads GetLastError before any string work can overwrite it, then prefixes the step, as in
// "CredReadW: " followed by the system text.
CredentialError last_error(const char* step) {
    const DWORD code = GetLastError();
    return CredentialError{std::string(step) + ": " + win::os_error(code).display()};
}

struct Entry {
    std::wstring target;
    std::wstring user;
};

// Both names must be valid UTF-8 before either is widened. For service "sync" and account "main"
// the target is "main.sync" and the user name is "main".
Result<Entry, CredentialError> entry_for(std::string_view service, std::string_view account) {
    std::string target(account);
    target += '.';
    target += service;
    auto wide_target = win::widen_strict(target);
    auto wide_user = win::widen_strict(account);
    if (!wide_target || !wide_user)
        return make_err(CredentialError{"the entry name is not valid UTF-8"});
    return Entry{std::move(*wide_target), std::move(*wide_user)};
}

class WindowsCredentialStore final : public CredentialStore {
  public:
    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
        auto entry = entry_for(service, account);
        if (!entry)
            return make_err(entry.error());
        auto wide_secret = win::widen_strict(secret);
        if (!wide_secret)
            return make_err(CredentialError{"the secret is not valid UTF-8"});
        // Each UTF-16 unit goes in low byte first, so "é" (U+00E9) becomes E9 00. The blob is
        // exactly twice the unit count and has no terminator. An empty secret becomes a
        // zero-length blob with no pointer.
        std::vector<BYTE> blob;
        blob.reserve(wide_secret->size() * 2);
        for (wchar_t unit : *wide_secret) {
            blob.push_back(static_cast<BYTE>(unit & 0xFF));
            blob.push_back(static_cast<BYTE>((unit >> 8) & 0xFF));
        }
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = entry->target.data();
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
        cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
        // Enterprise persistence keeps the credential for later logon sessions and lets it roam
        // with the user to other computers.
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        cred.UserName = entry->user.data();
        // CredWriteW updates a credential that already has this target and type, so set both
        // creates and overwrites.
        if (!CredWriteW(&cred, 0))
            return make_err(last_error("CredWriteW"));
        return {};
    }

    Result<std::string, CredentialError> get(std::string_view service,
                                             std::string_view account) override {
        auto entry = entry_for(service, account);
        if (!entry)
            return make_err(entry.error());
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(entry->target.c_str(), CRED_TYPE_GENERIC, 0, &raw))
            return make_err(last_error("CredReadW"));
        // The guard takes ownership right after a successful read, so every return below frees the
        // credential.
        unique_credential cred(raw);
        const DWORD size = cred->CredentialBlobSize;
        // An odd byte count cannot be whole UTF-16 units, and set always writes an even count.
        if (size % 2 != 0)
            return make_err(CredentialError{"the stored secret is not UTF-16"});
        std::wstring units;
        units.reserve(size / 2);
        // Rebuilds each unit from its two bytes, low byte first, which undoes the layout set
        // writes.
        for (DWORD i = 0; i < size; i += 2) {
            units.push_back(
                static_cast<wchar_t>(cred->CredentialBlob[i] | (cred->CredentialBlob[i + 1] << 8)));
        }
        auto text = win::narrow_strict(units);
        if (!text)
            return make_err(CredentialError{"the stored secret is not valid UTF-16"});
        return *std::move(text);
    }

    Result<void, CredentialError> remove(std::string_view service,
                                         std::string_view account) override {
        auto entry = entry_for(service, account);
        if (!entry)
            return make_err(entry.error());
        // Removing a target that does not exist fails and is reported like any other failure.
        if (!CredDeleteW(entry->target.c_str(), CRED_TYPE_GENERIC, 0))
            return make_err(last_error("CredDeleteW"));
        return {};
    }
};

}  // namespace

// The store holds no state of its own, so each call simply makes a fresh instance.
std::shared_ptr<CredentialStore> platform_credential_store() {
    return std::make_shared<WindowsCredentialStore>();
}

}  // namespace bfp
