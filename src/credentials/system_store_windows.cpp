// The credential store on Windows: one generic credential of the current user in the Credential
// Manager, its blob holding the key as UTF-8. See system_store.h. Not built on Linux.
// wincred.h needs the declarations of windows.h before it.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "credentials/system_store.h"

namespace marloft::credentials::system_store {
namespace {

constexpr const wchar_t* kCredentialTarget = L"Marloft/GroqKey";

}  // namespace

std::optional<std::string> read_entry() {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(kCredentialTarget, CRED_TYPE_GENERIC, 0, &cred)) {
        const DWORD err = GetLastError();
        if (err == ERROR_NOT_FOUND || err == ERROR_NO_SUCH_LOGON_SESSION) return std::nullopt;
        throw KeyStoreError(with_reason("Não foi possível ler a chave do Groq do cofre do sistema",
                                        "erro " + std::to_string(err)));
    }
    std::string key(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return key;
}

void write_entry(const std::string& key) {
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<LPWSTR>(kCredentialTarget);
    cred.Comment = const_cast<LPWSTR>(L"Marloft Groq key");
    cred.CredentialBlobSize = static_cast<DWORD>(key.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(key.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = const_cast<LPWSTR>(L"Marloft");
    if (!CredWriteW(&cred, 0)) {
        throw KeyStoreError(
            with_reason(MSG_STORE_UNAVAILABLE, "erro " + std::to_string(GetLastError())));
    }
}

void erase_entry() {
    if (!CredDeleteW(kCredentialTarget, CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND) {
        throw KeyStoreError(
            with_reason("Não foi possível apagar a chave do Groq do cofre do sistema",
                        "erro " + std::to_string(GetLastError())));
    }
}

}  // namespace marloft::credentials::system_store
