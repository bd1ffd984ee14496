// The clip editor's routes on a stored session: POST /api/recortar (the session's audio cut again
// with other settings), POST /api/trechos (a list of clips as the user edited it),
// GET /api/visao_geral (the envelope of any span of the audio) and GET /api/silencios (the
// silences that clip edges may snap to). Sessions are never changed: the two POST routes store a
// new session that shares the old one's decoded audio, and the old token stays valid. The long
// ones run on the request's thread as a job (jobs.h) that the client may watch and cancel.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "audio/assembly.h"
#include "audio/clip_audio.h"
#include "audio/clip_limits.h"
#include "audio/cut_file.h"
#include "audio/fixed_split.h"
#include "audio/grouping.h"
#include "audio/long_transcription.h"
#include "config/config.h"
#include "config/cut_settings_record.h"
#include "credentials/key_store.h"
#include "util/json_values.h"
#include "util/numbers.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "web_server/cutting.h"
#include "web_server/error_log.h"
#include "web_server/jobs.h"
#include "web_server/query.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/sessions.h"
#include "web_server/settings.h"

namespace marloft::web_server {
namespace {

// Where the stages of a new cut lie in its whole, for the page's bar: the envelopes are quick
// beside the detection or the transcription.
constexpr double kCutAt = 0.95;

// The most bars an overview may ask for, and how many it gets when it asks for none.
constexpr long long kMaxOverviewBars = 4000;
constexpr long long kDefaultOverviewBars = 1000;

// An end of an edited clip may lie this far past the audio's end (a rounding of the page's), and
// is then brought back to it.
constexpr double kEndTolerance = 0.001;

const char* const kExpired = "Sessão expirada. Processe novamente.";
const char* const kNoAudio = "esta sessão não tem áudio. Processe o arquivo novamente.";

Response expired_reply() {
    return _json(error_reply(kExpired, KIND_SESSION_EXPIRED));
}

// The body's "token" member when the body is an object; null otherwise.
Json token_of(const Json& body) {
    if (!body.is_object()) return nullptr;
    const Json* token = util::find_member(body, "token");
    return token ? *token : Json(nullptr);
}

// The request's body as JSON; a body that is not JSON fails with the user's message.
Json read_body(Request& request) {
    return parse_json_body(_ler_corpo(request));
}

// ---- a new cut ----

struct Cut {
    audio::Clips clips;
    std::optional<audio::Clips> sentences;
    std::optional<audio::Silences> silences;
    std::optional<audio::PauseFindings> findings;
};

// The session's audio cut in the mode of `cfg`, read as the processing reads it, with what the
// session already learnt of its audio kept (sentences, silences) and what this cut learns added.
// The pause mode runs the detector on the PCM in memory; the fixed mode needs only the length;
// the transcription mode groups the stored sentences, or transcribes the PCM once when there are
// none.
Cut cut_again(const Session& session, const audio::CutSettings& s, util::Job& job) {
    const audio::DecodedAudio& decoded = *session.audio;
    Cut cut{{}, session.sentences, session.silences, std::nullopt};
    // The processing took its times from the probed duration; a cut bounded by the same one
    // gives the same clips, to the millisecond.
    const std::optional<double> duration = session.probed_duration;

    if (s.mode == audio::CutMode::transcription) {
        if (!cut.sentences) {
            job.begin_stage("transcribing", 0, kCutAt);
            cut.sentences = audio::transcribe_pcm(decoded, credentials::_groq_key(), s.language);
        }
        cut.clips = audio::agrupar_trechos(*cut.sentences, s.target_duration, s.min_duration,
                                           s.max_duration, s.keep_short);
        return cut;
    }
    if (s.mode == audio::CutMode::fixed) {
        job.begin_stage("analysing", 0, 0);
        // Whole milliseconds, truncated, as the processing takes the probed duration.
        const audio::Millis total = duration
                                        ? audio::seconds_to_ms(*duration)
                                        : static_cast<audio::Millis>(decoded.frames()) * 1000 /
                                              static_cast<audio::Millis>(decoded.sample_rate());
        cut.clips = audio::fixed_blocks(total, s.target_duration);
        return cut;
    }
    job.begin_stage("analysing", 0, kCutAt);
    const auto on_progress = [&job](double share) { job.set_stage_done(share); };
    if (s.level.automatic) {
        audio::DetectedCut found = audio::split_at_detected_pauses(
            decoded, duration.value_or(audio::pcm_duration(decoded)), s.min_pause, s.min_duration,
            s.max_duration, s.keep_short, s.target_duration, on_progress);
        cut.clips = std::move(found.clips);
        cut.silences = std::move(found.silences);
        cut.findings = found.findings;
        return cut;
    }
    audio::SpeechAndSilences found =
        audio::detect_speech_in_pcm(decoded, s.min_pause, s.level.db, duration, on_progress);
    cut.clips = audio::_montar_clips(found.blocks, s.min_duration, s.max_duration, s.keep_short,
                                     s.target_duration);
    cut.silences = std::move(found.silences);
    return cut;
}

// Stores `session` under a new token and gives the reply of a cut.
Response store_new(Session session, util::Job& job) {
    job.begin_stage("drawing", kCutAt, 1.0);
    const auto waveforms = clip_envelopes(*session.audio, session.clips);
    const std::string token = util::uuid4_hex();
    Json body = cut_reply(token, session, waveforms);
    store_session(token, std::move(session));
    return _json(body);
}

// ---- an edited list ----

// Thrown for a list of clips that cannot be a session's; the message follows "Trechos inválidos: ".
class BadClips : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string clip_name(std::size_t index) {
    return "o trecho " + std::to_string(index + 1);
}

double clip_time(const Json& item, std::string_view key, std::size_t index) {
    const Json* v = util::find_member(item, key);
    const std::string what = key == "start" ? "o início" : "o fim";
    if (!v)
        throw BadClips(clip_name(index) + " não tem " + what + " (\"" + std::string(key) + "\").");
    if (!v->is_number() || !std::isfinite(v->get<double>()))
        throw BadClips(what + " d" + clip_name(index) + " não é um número: " + util::json_text(*v) +
                       ".");
    return v->get<double>();
}

std::string seconds_text(double seconds) {
    return util::format_general6(seconds) + " s";
}

audio::Clips read_clips(const Json* list, const audio::DecodedAudio& decoded) {
    if (!list || !list->is_array()) throw BadClips("\"clips\" não é uma lista de trechos.");
    if (list->empty()) throw BadClips("a lista está vazia; deixe ao menos um trecho.");
    if (list->size() > audio::kMaxClips)
        throw BadClips("são " + std::to_string(list->size()) + " trechos, e o limite é " +
                       std::to_string(audio::kMaxClips) + ".");
    const double end_of_audio = audio::audio_end_seconds(decoded);
    audio::Clips clips;
    clips.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& item = (*list)[i];
        if (!item.is_object()) throw BadClips(clip_name(i) + " não é um objeto.");
        const double start = clip_time(item, "start", i);
        double end = clip_time(item, "end", i);
        if (start < 0)
            throw BadClips(clip_name(i) + " começa antes do início do áudio (" +
                           seconds_text(start) + ").");
        if (end > end_of_audio + kEndTolerance)
            throw BadClips(clip_name(i) + " termina em " + seconds_text(end) +
                           ", depois do fim do áudio (" + seconds_text(end_of_audio) + ").");
        end = std::min(end, end_of_audio);
        // A span of less than a millisecond holds no audio to play or export.
        if (audio::seconds_to_ms(end) <= audio::seconds_to_ms(start))
            throw BadClips(clip_name(i) + " não termina depois de começar (início " +
                           seconds_text(start) + ", fim " + seconds_text(end) + ").");
        if (i > 0 && start < clips.back().end)
            throw BadClips(clip_name(i) + " começa em " + seconds_text(start) + ", antes do fim d" +
                           clip_name(i - 1) + " (" + seconds_text(clips.back().end) +
                           "): os trechos devem estar em ordem e sem sobreposição.");
        std::string text;
        if (const Json* t = util::find_member(item, "text")) {
            if (!t->is_string())
                throw BadClips("o texto d" + clip_name(i) +
                               " não é um texto: " + util::json_text(*t) + ".");
            text = t->get<std::string>();
        }
        clips.push_back({start, end, std::move(text)});
    }
    return clips;
}

// ---- the silences of a session that never ran a pause detection ----

// Detected once per decoded audio with the default settings, and kept while any session holds
// that audio. An entry's mutex makes a second request for the same audio wait for the first
// detection instead of running its own.
struct DefaultSilences {
    std::weak_ptr<const audio::DecodedAudio> audio;
    std::mutex mutex;  // guards `silences`
    std::optional<audio::Silences> silences;
};
std::mutex default_silences_mutex;  // guards default_silences
std::map<const audio::DecodedAudio*, std::shared_ptr<DefaultSilences>> default_silences;

std::shared_ptr<DefaultSilences> default_silences_entry(
    const std::shared_ptr<const audio::DecodedAudio>& decoded) {
    std::lock_guard lock(default_silences_mutex);
    // Entries of audio that no session holds any more go first; a new audio may even have been
    // given the address of one of them.
    std::erase_if(default_silences, [](const auto& e) { return e.second->audio.expired(); });
    auto& entry = default_silences[decoded.get()];
    if (!entry) {
        entry = std::make_shared<DefaultSilences>();
        entry->audio = decoded;
    }
    return entry;
}

audio::Silences session_silences(const Session& session) {
    if (session.silences) return *session.silences;
    const auto entry = default_silences_entry(session.audio);
    std::lock_guard lock(entry->mutex);
    if (!entry->silences) {
        const Json& defaults = config::DEFAULT_CONFIG();
        entry->silences =
            audio::detect_speech_in_pcm(
                *session.audio, optional_number(defaults.at("min_pause"), "min_pause"),
                optional_number(defaults.at("silence_thresh"), "silence_thresh"),
                session.probed_duration)
                .silences;
    }
    return *entry->silences;
}

// ---- the overview's query ----

// Thrown for a query the overview cannot answer; the message follows "Visão geral: ".
class BadOverview : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::optional<double> query_seconds(const std::map<std::string, std::string>& fields,
                                    const std::string& key) {
    const auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    const auto value = util::parse_double(util::trim(it->second));
    if (!value || !std::isfinite(*value))
        throw BadOverview("\"" + key + "\" não é um número de segundos: \"" + it->second + "\".");
    return value;
}

}  // namespace

Response _recortar(Request& request) {
    RequestJob job(request);
    try {
        const Json body = read_body(request);
        const auto session = find_session(token_of(body));
        if (!session) return expired_reply();
        if (!session->audio) throw std::runtime_error(kNoAudio);
        // Read before the cut runs, so that a bad value fails at once.
        const audio::CutSettings settings =
            config::read_cut_settings(value_or(body, "cfg", Json::object()));
        Cut cut = cut_again(*session, settings, job.job());
        audio::check_clip_count(cut.clips.size());
        const audio::DecodedAudio& decoded = *session->audio;
        audio::Clips clips = audio::pad_clips(audio::fit_to_audio(cut.clips, decoded),
                                              settings.padding, audio::audio_end_seconds(decoded));
        return store_new(
            Session{session->audio, std::move(clips), session->nome, std::move(cut.sentences),
                    std::move(cut.silences), session->probed_duration, cut.findings},
            job.job());
    } catch (const util::Cancelled&) {
        return cancelled_reply("Processamento cancelado.");
    } catch (const std::exception& e) {
        _log_erro_srv("RECORTAR", e);
        return _json(failure_reply("Falha no processamento: ", e));
    }
}

Response _trechos(Request& request) {
    RequestJob job(request);
    try {
        const Json body = read_body(request);
        const auto session = find_session(token_of(body));
        if (!session) return expired_reply();
        if (!session->audio) throw BadClips(kNoAudio);
        audio::Clips clips = read_clips(util::find_member(body, "clips"), *session->audio);
        return store_new(
            Session{session->audio, std::move(clips), session->nome, session->sentences,
                    session->silences, session->probed_duration, session->findings},
            job.job());
    } catch (const util::Cancelled&) {
        return cancelled_reply("Edição cancelada.");
    } catch (const BadClips& e) {
        return _json(error_reply("Trechos inválidos: " + std::string(e.what()), nullptr));
    } catch (const std::invalid_argument& e) {
        return _json(error_reply("Trechos inválidos: " + std::string(e.what()), nullptr));
    } catch (const std::exception& e) {
        return _json(error_reply("Trechos inválidos: " + failure_message(e), nullptr));
    }
}

Response _visao_geral(Request& request) {
    const auto fields = parse_query(request.query);
    const auto token = fields.find("token");
    const auto session = token == fields.end() ? nullptr : find_session(token->second);
    if (!session) return expired_reply();
    try {
        if (!session->audio) throw BadOverview(kNoAudio);
        const double duration = audio::audio_end_seconds(*session->audio);
        const double start =
            std::clamp(query_seconds(fields, "inicio").value_or(0.0), 0.0, duration);
        const double end =
            std::clamp(query_seconds(fields, "fim").value_or(duration), 0.0, duration);
        long long bars = kDefaultOverviewBars;
        if (const auto it = fields.find("barras"); it != fields.end()) {
            const auto parsed = util::parse_integer(util::trim(it->second));
            if (!parsed || *parsed < 1 || *parsed > kMaxOverviewBars)
                throw BadOverview("\"barras\" deve ser um número inteiro de 1 a " +
                                  std::to_string(kMaxOverviewBars) + ": \"" + it->second + "\".");
            bars = *parsed;
        }
        if (end <= start)
            throw BadOverview("o fim (" + seconds_text(end) + ") não está depois do início (" +
                              seconds_text(start) + ").");
        Json reply;
        reply["start"] = start;
        reply["end"] = end;
        reply["duration"] = duration;
        reply["bars"] =
            audio::waveform(*session->audio, audio::Clip{start, end, {}}, static_cast<int>(bars));
        return _json(reply);
    } catch (const BadOverview& e) {
        return _json(error_reply("Visão geral: " + std::string(e.what()), nullptr), 400);
    }
}

Response _silencios(Request& request) {
    RequestJob job(request);
    const auto fields = parse_query(request.query);
    const auto token = fields.find("token");
    const auto session = token == fields.end() ? nullptr : find_session(token->second);
    if (!session) return expired_reply();
    try {
        if (!session->audio) throw std::runtime_error(kNoAudio);
        Json list = Json::array();
        for (const auto& [start, end] : session_silences(*session)) list.push_back({start, end});
        Json reply;
        reply["silences"] = std::move(list);
        return _json(reply);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Detecção de pausas cancelada.");
    } catch (const std::exception& e) {
        _log_erro_srv("SILENCIOS", e);
        return _json(
            error_reply("Falha ao detectar as pausas: " + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
