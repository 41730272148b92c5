/*
 * Picks a credential store for the device token: one backed by the desktop Secret Service through
 * libsecret, or one that refuses every call. platform_credential_store probes first, checking for
 * a session bus and then opening a Secret Service session, and only returns the libsecret store
 * when both succeed. Each libsecret call copies its views into std::string so it can pass
 * zero-terminated text, and finds items by the "service" and "account" attributes of one shared
 * schema. GError results are turned into CredentialError through take_error, which substitutes a
 * fixed message when libsecret gives none.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "util/utf8.h"

namespace bfp {
namespace {

// Built once as a function-local static and shared by every call; the entry with a null name ends
// libsecret's attribute list.
const SecretSchema* token_schema() {
    static const SecretSchema schema = {"com.bramblefield.printagent.DeviceToken",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using unique_gerror = std::unique_ptr<GError, ErrorFree>;

// Owning the raw GError frees it on every path; a null error or null message yields the fallback
// text.
CredentialError take_error(GError* raw, const char* fallback) {
    unique_gerror e(raw);
    return CredentialError{e && e->message ? e->message : fallback};
}

class SecretServiceStore final : public CredentialStore {
  public:
    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
        // Views need not be zero-terminated, so they are copied before being handed to libsecret
        // as C strings.
        std::string s(service), a(account), v(secret);
        GError* err = nullptr;
        // Stores into the default collection; an item with the same service and account attributes
        // is updated rather than duplicated. The trailing nullptr ends the attribute pairs.
        gboolean ok = secret_password_store_sync(
            token_schema(), SECRET_COLLECTION_DEFAULT, "Bramblefield Print device token", v.c_str(),
            nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (!ok)
            return make_err(take_error(err, "the Secret Service refused the entry"));
        return {};
    }

    Result<std::string, CredentialError> get(std::string_view service,
                                             std::string_view account) override {
        std::string s(service), a(account);
        GError* err = nullptr;
        // Returns null both on failure and when nothing matches; in the second case err stays
        // null, so the fallback message reports the missing entry.
        gchar* raw = secret_password_lookup_sync(token_schema(), nullptr, &err, "service",
                                                 s.c_str(), "account", a.c_str(), nullptr);
        if (!raw)
            return make_err(take_error(err, "no matching entry found"));
        std::string value(raw);
        // The buffer came from libsecret, so it is released with libsecret's own function after
        // the copy.
        secret_password_free(raw);
        // Only valid UTF-8 is handed back, so callers always receive text.
        if (!is_valid_utf8(value))
            return make_err(CredentialError{"the stored secret is not valid text"});
        return value;
    }

    Result<void, CredentialError> remove(std::string_view service,
                                         std::string_view account) override {
        std::string s(service), a(account);
        GError* err = nullptr;
        // Returns false when nothing was removed, with err left null, which again falls back to
        // the not-found message.
        gboolean ok = secret_password_clear_sync(token_schema(), nullptr, &err, "service",
                                                 s.c_str(), "account", a.c_str(), nullptr);
        if (!ok)
            return make_err(take_error(err, "no matching entry found"));
        return {};
    }
};

// Where no Secret Service runs (a server, a container, CI), every write is
// refused, as the Credential Manager may refuse: pairing then keeps the
// protected token in config.json.
class RefusingStore final : public CredentialStore {
  public:
    Result<void, CredentialError> set(std::string_view, std::string_view,
                                      std::string_view) override {
        return make_err(unreachable());
    }
    Result<std::string, CredentialError> get(std::string_view, std::string_view) override {
        return make_err(unreachable());
    }
    Result<void, CredentialError> remove(std::string_view, std::string_view) override {
        return make_err(unreachable());
    }

  private:
    static CredentialError unreachable() {
        return CredentialError{"no Secret Service is reachable"};
    }
};

// Without a session bus GDBus would try to autolaunch one; look first.
bool session_bus_present() {
    // A non-empty address is taken as a bus without connecting to it.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0])
        return true;
    // Otherwise the conventional socket at $XDG_RUNTIME_DIR/bus, for example /run/user/1000/bus,
    // must exist and be a socket.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !runtime[0])
        return false;
    struct stat st;
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool secret_service_reachable() {
    if (!session_bus_present())
        return false;
    GError* err = nullptr;
    // Opening a session talks to the service (starting it if it is activatable).
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    // Any failure to open a session is treated as no usable service; the error is freed and
    // discarded.
    if (!service) {
        unique_gerror drop(err);
        return false;
    }
    g_object_unref(service);
    return true;
}

}  // namespace

// Reachability is checked on every call; the chosen store never switches kind later, even if the
// service appears or goes away.
std::shared_ptr<CredentialStore> platform_credential_store() {
    if (secret_service_reachable())
        return std::make_shared<SecretServiceStore>();
    return std::make_shared<RefusingStore>();
}

}  // namespace bfp
