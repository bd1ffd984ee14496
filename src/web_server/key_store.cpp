// The user's transcription key. See key_store.h.
#include "web_server/key_store.h"

#include <optional>
#include <system_error>

#include "util/read_file.h"
#include "util/system_paths.h"
#include "util/utf8.h"

#ifdef _WIN32
#include <wincred.h>
#include <windows.h>
#else
#include <libsecret/secret.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace marloft::web_server {
namespace {

// Keeps one key per user in the system's credential store, with a plain file in the application
// folder as a fallback for reading. The functions stored_key, store_key and clear_key are defined
// once per platform with the same signatures, so the code after the platform split need not know
// which store it talks to. Reading asks the store first and turns to the file when that yields
// nothing usable, while writing and clearing touch the store alone. In stored_key an absent entry
// is nullopt, and other failures become a KeyStoreError whose text with_reason completes.
constexpr const char* kAppFolder = "Marloft";
constexpr const char* kLegacyFile = "groq_key.txt";
constexpr const char* kEntryLabel = "Marloft Groq key";
constexpr const char* kStoreUnavailable =
    "Não foi possível guardar a chave do Groq: o cofre de senhas do sistema não está disponível";

// Supplies the closing full stop itself, so callers pass both parts without one: "X" with "erro 5"
// gives "X (erro 5).", and an empty reason gives "X.".
std::string with_reason(const std::string& message, const std::string& reason) {
    return reason.empty() ? message + "." : message + " (" + reason + ").";
}

// ---- the credential store -----------------------------------------------------------------------

#ifdef _WIN32
// One generic credential of the current user; its blob holds the key as UTF-8.
// (Written for the Windows build; this branch is not compiled on the Linux build machine.)
constexpr const wchar_t* kCredentialTarget = L"Marloft/GroqKey";

std::optional<std::string> stored_key() {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(kCredentialTarget, CRED_TYPE_GENERIC, 0, &cred)) {
        const DWORD err = GetLastError();
        // A missing entry and a logon session without a credential set both count as "no key",
        // which lets _groq_key go on to the file.
        if (err == ERROR_NOT_FOUND || err == ERROR_NO_SUCH_LOGON_SESSION) return std::nullopt;
        throw KeyStoreError(with_reason("Não foi possível ler a chave do Groq do cofre do sistema",
                                        "erro " + std::to_string(err)));
    }
    // The blob carries a length and no terminating zero, so the string is built from both pointer
    // and size.
    std::string key(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    // The wipe has to come before CredFree, after which the blob may no longer be touched.
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return key;
}

void store_key(const std::string& key) {
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    // The structure's fields are non-const pointers although CredWriteW only reads through them,
    // hence the casts here and below.
    cred.TargetName = const_cast<LPWSTR>(kCredentialTarget);
    cred.Comment = const_cast<LPWSTR>(L"Marloft Groq key");
    cred.CredentialBlobSize = static_cast<DWORD>(key.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(key.data()));
    // The entry outlives the logon session but stays on this computer and does not roam with the
    // user.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = const_cast<LPWSTR>(L"Marloft");
    if (!CredWriteW(&cred, 0)) {
        throw KeyStoreError(
            with_reason(kStoreUnavailable, "erro " + std::to_string(GetLastError())));
    }
}

void clear_key() {
    // Deleting an entry that does not exist counts as success, so clearing twice is harmless.
    if (!CredDeleteW(kCredentialTarget, CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND) {
        throw KeyStoreError(
            with_reason("Não foi possível apagar a chave do Groq do cofre do sistema",
                        "erro " + std::to_string(GetLastError())));
    }
}
#else
// One item per user of the machine: the schema names it, "user" and "app" pick it out.
const SecretSchema* key_schema() {
    // Static because libsecret gets a pointer to it; the entry with a null name ends the attribute
    // list.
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

// The result is part of the item's lookup attributes, so storing, reading and clearing must all
// get it from here or they would miss each other's item. An account without a passwd entry is
// known by its number, for example "1000".
std::string user_name() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(::geteuid());
}

// Owns the GError that a libsecret call may fill in, and frees it on each way out, including a
// throw. message() copies the text, so a KeyStoreError built from it does not depend on the guard.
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
    // Codes are numbered separately within each domain, so the domain has to be checked before a
    // code means anything.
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
        // Apart from a timeout and a cancellation, an I/O error here is taken as a bus that could
        // not be reached.
        return error->code != G_IO_ERROR_TIMED_OUT && error->code != G_IO_ERROR_CANCELLED;
    }
    return error->domain == G_SPAWN_ERROR;
}

std::optional<std::string> stored_key() {
    ErrorGuard e;
    const std::string user = user_name();
    gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &e.error, "user",
                                                user.c_str(), "app", kAppFolder, nullptr);
    // The error is checked before the result because a null secret alone is ambiguous: with no
    // error set it means that no item matched.
    if (e.error) {
        // A machine without a Secret Service reads as "no key", so that a key kept in the file
        // still works there.
        if (store_unreachable(e.error)) return std::nullopt;
        throw KeyStoreError(with_reason(
            "Não foi possível ler a chave do Groq do cofre de senhas do sistema", e.message()));
    }
    if (!secret) return std::nullopt;
    std::string key(secret);
    secret_password_free(secret);  // wipes the store's copy
    return key;
}

void store_key(const std::string& key) {
    ErrorGuard e;
    const std::string user = user_name();
    const gboolean ok = secret_password_store_sync(
        key_schema(), SECRET_COLLECTION_DEFAULT, kEntryLabel, key.c_str(), nullptr, &e.error,
        "user", user.c_str(), "app", kAppFolder, nullptr);
    // Unlike reading and clearing, storing does not excuse an unreachable store: the key would be
    // lost while the caller believed it was saved.
    if (!ok || e.error) throw KeyStoreError(with_reason(kStoreUnavailable, e.message()));
}

void clear_key() {
    ErrorGuard e;
    const std::string user = user_name();
    secret_password_clear_sync(key_schema(), nullptr, &e.error, "user", user.c_str(), "app",
                               kAppFolder, nullptr);
    // With no reachable store there is nothing to clear, so that case passes silently, as does an
    // item that was not there.
    if (e.error && !store_unreachable(e.error)) {
        throw KeyStoreError(with_reason(
            "Não foi possível apagar a chave do Groq do cofre de senhas do sistema", e.message()));
    }
}
#endif

// Turns a read failure into the KeyStoreError that the other steps throw, with the path and the
// system's reason in its text.
std::string read_key_file(const std::filesystem::path& path) {
    try {
        return util::read_file(path);
    } catch (const std::system_error& e) {
        throw KeyStoreError(
            with_reason("Não foi possível ler o arquivo da chave do Groq (" + path.string() + ")",
                        e.code().message()));
    }
}

}  // namespace

std::filesystem::path _groq_file() {
    // The argument of value_or is evaluated before the call, so home_folder() runs even when the
    // application data folder is known.
    const std::filesystem::path folder = util::appdata_folder().value_or(util::home_folder()) / kAppFolder;
    std::error_code ec;
    // A folder that already exists is no error. It is created on reads too, since _groq_key gets
    // its path from here.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw KeyStoreError(with_reason(
            "Não foi possível criar a pasta de dados do Marloft (" + folder.string() + ")",
            ec.message()));
    }
    return folder / kLegacyFile;
}

std::string _groq_key() {
    if (auto key = stored_key()) {
        std::string trimmed = util::trim(util::to_valid_utf8(*key));
        // A stored value that is blank after trimming is treated like a missing one, and the file
        // is tried next.
        if (!trimmed.empty()) return trimmed;
    }
    const std::filesystem::path file = _groq_file();
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Must precede the test of ec, because status() can report a missing file through ec as well;
    // an absent file means "no key" and not a failure.
    if (status.type() == std::filesystem::file_type::not_found) return "";
    if (ec || !std::filesystem::is_regular_file(status)) {
        // A folder or a pipe in its place would read as nothing, or block.
        throw KeyStoreError("Não foi possível ler o arquivo da chave do Groq (" + file.string() +
                            "): não é um arquivo comum.");
    }
    const std::string content = read_key_file(file);
    // The file's bytes are refused when ill-formed, whereas a value from the store is repaired by
    // to_valid_utf8.
    if (!util::is_valid_utf8(content)) {
        throw KeyStoreError("O arquivo da chave do Groq (" + file.string() +
                            ") não está em UTF-8.");
    }
    return util::trim(content);
}

void _groq_set(const std::string& chave) {
    const std::string key = util::trim(chave);
    // Checked after trimming, so a key of blanks is refused before it can replace a good one.
    if (key.empty()) throw KeyStoreError("A chave do Groq está vazia.");
    store_key(key);
}

namespace detail {
// Leaves the file alone: a key kept there is still returned by the next _groq_key call.
void forget_stored_key() {
    clear_key();
}
}  // namespace detail

}  // namespace marloft::web_server
