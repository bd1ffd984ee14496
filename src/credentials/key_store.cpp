// The user's transcription key. See key_store.h; the store's own calls are in system_store.h.
#include "credentials/key_store.h"

#include <optional>
#include <system_error>

#include "credentials/system_store.h"
#include "util/read_file.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::credentials {
namespace {

using system_store::with_reason;

constexpr const char* kLegacyFile = "groq_key.txt";

// Turns a read failure into KeyStoreError, so callers handle one type; the message carries the
// path and the system's reason.
std::string read_key_file(const std::filesystem::path& path) {
    try {
        return util::read_file(path);
    } catch (const std::system_error& e) {
        throw KeyStoreError(with_reason(
            "Não foi possível ler o arquivo da chave do Groq (" + util::path_utf8(path) + ")",
            e.code().message()));
    }
}

}  // namespace

std::filesystem::path _groq_file() {
    const std::filesystem::path folder =
        util::appdata_folder().value_or(util::home_folder()) / system_store::APP_NAME;
    std::error_code ec;
    // A folder that already exists is no error, so this can run on every call. Reading the key may
    // therefore create the folder as well.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw KeyStoreError(with_reason("Não foi possível criar a pasta de dados do Marloft (" +
                                            util::path_utf8(folder) + ")",
                                        ec.message()),
                            /*concerns_key=*/false);
    }
    return folder / kLegacyFile;
}

std::string _groq_key() {
    // A failing store throws here, before the file is considered. An entry that is only whitespace
    // counts as none and falls through to the file.
    if (auto key = system_store::read_entry()) {
        std::string trimmed = util::trim(util::to_valid_utf8(*key));
        if (!trimmed.empty()) return trimmed;
    }
    const std::filesystem::path file = _groq_file();
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before `ec`, because a missing file can set `ec` too, and having no file simply means
    // having no key.
    if (status.type() == std::filesystem::file_type::not_found) return "";
    if (ec || !std::filesystem::is_regular_file(status)) {
        // A folder or a pipe in its place would read as nothing, or block.
        throw KeyStoreError("Não foi possível ler o arquivo da chave do Groq (" +
                            util::path_utf8(file) + "): não é um arquivo comum.");
    }
    const std::string content = read_key_file(file);
    // Stricter than for the store's entry, whose invalid bytes are replaced by to_valid_utf8: a
    // file in another encoding is refused.
    if (!util::is_valid_utf8(content)) {
        throw KeyStoreError("O arquivo da chave do Groq (" + util::path_utf8(file) +
                            ") não está em UTF-8.");
    }
    return util::trim(content);
}

// The emptiness check precedes the write, so a blank `chave` leaves the earlier key in place. The
// legacy file is not touched; the new entry prevails because _groq_key asks the store first.
void _groq_set(const std::string& chave) {
    const std::string key = util::trim(chave);
    if (key.empty()) throw KeyStoreError("A chave do Groq está vazia.");
    system_store::write_entry(key);
}

namespace detail {
// Leaves the legacy file alone, so _groq_key can still return a key from it afterwards.
void forget_stored_key() {
    system_store::erase_entry();
}
}  // namespace detail

}  // namespace marloft::credentials
