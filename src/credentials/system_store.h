// The operating system's per-user credential store as the key store uses it: one entry that holds
// the user's key. One source file per system implements it (system_store_linux.cpp,
// system_store_windows.cpp); key_store.cpp is the same everywhere. Any thread: each call is
// one synchronous request to the store.
#pragma once

#include <optional>
#include <string>

#include "credentials/key_store.h"

namespace marloft::credentials::system_store {

// Names shared by every system's entry.
inline constexpr const char* APP_NAME = "Marloft";
inline constexpr const char* ENTRY_LABEL = "Marloft Groq key";
inline constexpr const char* MSG_STORE_UNAVAILABLE =
    "Não foi possível guardar a chave do Groq: o cofre de senhas do sistema não está disponível";

// "message." or "message (reason)." for a KeyStoreError.
inline std::string with_reason(const std::string& message, const std::string& reason) {
    return reason.empty() ? message + "." : message + " (" + reason + ").";
}

// The entry's content; nullopt when there is none, or when this machine has no store that can
// be reached at all. Throws KeyStoreError when the store answers with a failure.
std::optional<std::string> read_entry();

// Replaces the entry with `key`. Throws KeyStoreError (MSG_STORE_UNAVAILABLE with the reason)
// when it cannot be written.
void write_entry(const std::string& key);

// Removes the entry, if any. Throws KeyStoreError when the store answers with a failure.
void erase_entry();

}  // namespace marloft::credentials::system_store
