// The credential store on Linux: the Secret Service over D-Bus, through libsecret's synchronous
// calls. See system_store.h.
#include <libsecret/secret.h>
#include <pwd.h>
#include <unistd.h>

#include "credentials/system_store.h"

namespace marloft::credentials::system_store {
namespace {

// One item per user of the machine: the schema names it, "user" and "app" pick it out.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {"app.marloft.GroqKey",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"app", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

std::string user_name() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(::geteuid());
}

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
    std::string message() const { return error && error->message ? error->message : ""; }
};

// True when the failure only says that no Secret Service can be reached on this machine: no
// session bus, or nobody on it that owns (or can be started to own) the service's name.
bool store_unreachable(const GError* error) {
    if (!error) return false;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                return true;
            default:
                return false;
        }
    }
    // Finding or connecting to the session bus itself failed ("Cannot autolaunch D-Bus...").
    // A store that is there but does not answer in time is a failure, not an absence.
    if (error->domain == G_IO_ERROR) {
        return error->code != G_IO_ERROR_TIMED_OUT && error->code != G_IO_ERROR_CANCELLED;
    }
    return error->domain == G_SPAWN_ERROR;
}

}  // namespace

std::optional<std::string> read_entry() {
    ErrorGuard e;
    const std::string user = user_name();
    gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &e.error, "user",
                                                user.c_str(), "app", APP_NAME, nullptr);
    if (e.error) {
        if (store_unreachable(e.error)) return std::nullopt;
        throw KeyStoreError(with_reason(
            "Não foi possível ler a chave do Groq do cofre de senhas do sistema", e.message()));
    }
    if (!secret) return std::nullopt;
    std::string key(secret);
    secret_password_free(secret);  // wipes the store's copy
    return key;
}

void write_entry(const std::string& key) {
    ErrorGuard e;
    const std::string user = user_name();
    const gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                   ENTRY_LABEL, key.c_str(), nullptr, &e.error,
                                                   "user", user.c_str(), "app", APP_NAME, nullptr);
    if (!ok || e.error) throw KeyStoreError(with_reason(MSG_STORE_UNAVAILABLE, e.message()));
}

void erase_entry() {
    ErrorGuard e;
    const std::string user = user_name();
    secret_password_clear_sync(key_schema(), nullptr, &e.error, "user", user.c_str(), "app",
                               APP_NAME, nullptr);
    if (e.error && !store_unreachable(e.error)) {
        throw KeyStoreError(with_reason(
            "Não foi possível apagar a chave do Groq do cofre de senhas do sistema", e.message()));
    }
}

}  // namespace marloft::credentials::system_store
