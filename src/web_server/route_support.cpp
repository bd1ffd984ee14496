// Pieces the routes share. See route_support.h.
#include "web_server/route_support.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "audio/error.h"
#include "credentials/key_store.h"
#include "util/json_values.h"
#include "util/system_error_text.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/utf8_path.h"
#include "web_server/settings.h"

namespace marloft::web_server {

std::filesystem::path destination_folder_path(const util::Json* pasta,
                                              std::string_view fallback_leaf) {
    if (pasta && !is_blank(*pasta)) return util::utf8_path(text(*pasta, "pasta"));
    return util::home_folder() / "Marloft" / std::string(fallback_leaf);
}

std::filesystem::path destination_folder(const util::Json* pasta, std::string_view fallback_leaf) {
    const std::filesystem::path folder = destination_folder_path(pasta, fallback_leaf);
    std::filesystem::create_directories(folder);
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error("não é uma pasta: " + util::path_utf8(folder));
    return folder;
}

std::string path_text(const std::filesystem::path& folder) {
    return util::normalized_path_text(folder);
}

std::filesystem::path file_in(const std::filesystem::path& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
        util::system_forbids_file_name(name))
        throw std::invalid_argument("nome de arquivo inválido: \"" + name + "\"");
    return folder / util::utf8_path(name);
}

std::string failure_message(const std::exception& e) {
    return util::failure_text(e);
}

const char* failure_kind(const std::exception& e) {
    if (const auto* audio_error = dynamic_cast<const audio::AudioError*>(&e)) {
        switch (audio_error->kind()) {
            case audio::ErrorKind::key:
                return KIND_KEY;
            case audio::ErrorKind::no_connection:
                return KIND_NO_CONNECTION;
            case audio::ErrorKind::other:
                return nullptr;
        }
    }
    if (const auto* key_error = dynamic_cast<const credentials::KeyStoreError*>(&e))
        return key_error->concerns_key() ? KIND_KEY : nullptr;
    return nullptr;
}

util::Json error_reply(const std::string& message, const char* kind) {
    util::Json reply;
    reply["error"] = message;
    if (kind) reply["kind"] = kind;
    return reply;
}

util::Json failure_reply(const std::string& prefix, const std::exception& e) {
    const char* kind = failure_kind(e);
    return error_reply(prefix + failure_message(e), kind ? kind : KIND_FAILURE);
}

util::Json parse_json_body(const std::string& body) {
    if (!util::is_valid_utf8(body)) throw std::invalid_argument("o corpo não é UTF-8 válido");
    // The nesting is bounded before the parser sees the text: what is built from a value nested
    // a hundred thousand deep is walked recursively, past the end of a request thread's stack.
    try {
        return util::parse_json(body);
    } catch (const util::Json::parse_error&) {
        // The parser's own text is English and quotes the body.
        throw std::invalid_argument("o pedido não é um JSON válido.");
    } catch (const util::Json::exception&) {
        // A number past the range of a double ("1e999") is refused by the reader apart from the
        // syntax errors.
        throw std::invalid_argument("o pedido não é um JSON válido (número fora do limite).");
    }
}

}  // namespace marloft::web_server
