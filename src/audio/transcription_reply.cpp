// The reply of the transcription service read into clips. See transcription.h. Kept apart from
// the client so that the reading of outside text can be tested and fuzzed without a network.
#include "audio/error.h"
#include "audio/transcription.h"
#include "util/json_text.h"
#include "util/json_values.h"
#include "util/utf8.h"

namespace marloft::audio {
namespace {

using util::Json;

[[noreturn]] void unexpected(const std::string& what) {
    throw AudioError("Resposta inesperada do Groq: " + what);
}

using util::find_member;
using util::is_blank;

double seconds_of(const Json& segment, const char* name, std::size_t index) {
    const Json* v = find_member(segment, name);
    if (!v || v->is_null()) return 0.0;
    if (!v->is_number()) {
        unexpected("o campo \"" + std::string(name) + "\" do segmento " +
                   std::to_string(index + 1) + " não é um número.");
    }
    return v->get<double>();
}

}  // namespace

namespace detail {

Clips clips_from_reply(const std::string& body) {
    if (!util::is_valid_utf8(body)) {
        throw AudioError("Falha no Groq: a resposta não é texto UTF-8 válido.");
    }
    Json reply;
    try {
        reply = util::parse_json(body);
    } catch (const util::JsonTooDeep&) {
        throw AudioError(
            "Falha no Groq: a resposta não tem a forma esperada (JSON aninhado "
            "demais).");
    } catch (const Json::parse_error& e) {
        // The parser's own text quotes the reply; the byte offset is enough to find the fault.
        throw AudioError("Falha no Groq: a resposta não é JSON válido (erro no byte " +
                         std::to_string(e.byte) + ").");
    } catch (const Json::exception&) {
        // A number past the range of a double ("1e999") is refused by the reader apart from
        // the syntax errors; its text is the library's, in English.
        throw AudioError("Falha no Groq: a resposta não é JSON válido (número fora do limite).");
    }
    if (!reply.is_object()) unexpected("a resposta não é um objeto JSON.");

    const Json* segments = find_member(reply, "segments");
    if (is_blank(segments)) {
        if (!is_blank(find_member(reply, "text"))) throw AudioError(GROQ_MSG_NO_TIMESTAMPS);
        return {};
    }
    if (!segments->is_array()) unexpected("o campo \"segments\" não é uma lista.");

    Clips clips;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const Json& segment = (*segments)[i];
        if (!segment.is_object())
            unexpected("o segmento " + std::to_string(i + 1) + " não é um objeto.");
        const Json* text = find_member(segment, "text");
        if (!text || text->is_null()) continue;
        if (!text->is_string()) {
            unexpected("o campo \"text\" do segmento " + std::to_string(i + 1) + " não é texto.");
        }
        const auto& words = text->get_ref<const std::string&>();
        if (words.empty()) continue;
        const double start = seconds_of(segment, "start", i);
        const double end = seconds_of(segment, "end", i);
        clips.push_back(Clip{start, end, util::trim(words)});
    }
    return clips;
}
}  // namespace detail
}  // namespace marloft::audio
