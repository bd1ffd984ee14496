// The user's transcription key, read by the processing and subtitle routes and written by the key
// route; credential code of the operating system, not of HTTP. It lives in the operating system's
// per-user credential store (the Secret Service over D-Bus on Linux, the Credential Manager on
// Windows); a key file left by earlier installations is still read, never written. Any request
// thread may call these at once without a lock: the credential store replaces its entry whole, so a
// reader sees the old key or the new one. Nothing is cached; every call asks the store anew.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace marloft::credentials {

// A credential store that cannot be used, or a per-user folder or key file that cannot be read.
// what() is a message for the user (Portuguese) and never holds the key. concerns_key() is
// false only for the per-user folder, which entering the key again would not mend.
class KeyStoreError : public std::runtime_error {
  public:
    explicit KeyStoreError(const std::string& message, bool concerns_key = true)
        : std::runtime_error(message), concerns_key_(concerns_key) {}
    bool concerns_key() const { return concerns_key_; }

  private:
    bool concerns_key_;
};

// The legacy key file: "groq_key.txt" in the per-user folder `Marloft` under APPDATA (or under
// the home folder when APPDATA is unset or empty). Creates that folder, with its parents.
std::filesystem::path _groq_file();

// The stored key, trimmed; "" when none. The credential store's entry first, then the legacy
// file's content. A machine without a reachable credential store has no entry there, so the
// legacy file decides. Throws KeyStoreError when the store answers with a failure, or when the
// per-user folder cannot be made or the legacy file cannot be read or is not UTF-8.
std::string _groq_key();

// Stores `chave`, trimmed, in the credential store, replacing any earlier key. Throws
// KeyStoreError when nothing is left after trimming or when the store cannot be written.
void _groq_set(const std::string& chave);

namespace detail {
// Removes the credential store's entry, if any. The service never clears a key; tests use this
// to start from nothing. Throws KeyStoreError when the store answers with a failure.
void forget_stored_key();
}  // namespace detail

}  // namespace marloft::credentials
