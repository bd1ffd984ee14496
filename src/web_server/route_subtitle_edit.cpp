// The subtitle editor's routes: POST /api/legenda/onda (the outline of a recording, its
// loudness and silences, to draw a cue's neighbourhood and snap its edges; audio/cue_outline.h)
// and POST /api/legenda/quebrar (one cue's text broken into lines by the rules the subtitle
// route follows, audio/readable_cues.h). Subtitle sessions keep no audio, so the outline is
// made from the recording uploaded again, read once and never kept. Request threads; the outline
// runs as a job (jobs.h) that the client may watch and cancel.
#include <cmath>
#include <stdexcept>
#include <string>

#include "audio/cue_outline.h"
#include "audio/readable_cues.h"
#include "util/job.h"
#include "web_server/jobs.h"
#include "web_server/route_support.h"
#include "web_server/routes.h"
#include "web_server/settings.h"
#include "web_server/upload.h"

namespace marloft::web_server {
namespace {

// A line wider than this is no subtitle line; the bound keeps the line breaker's work small.
constexpr int kMaxCharsPerLine = 200;

// Times to the millisecond: the outline is drawn, not measured, and the reply stays small.
double millis(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

Response _legenda_onda(Request& request) {
    RequestJob job(request);
    job->begin_stage("receiving", 0, 0.5);
    Reception reception;
    try {
        reception = _receber_arquivo(request);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Leitura do áudio cancelada.");
    } catch (const UploadRefused& e) {
        return _json(error_reply("Forma de onda: " + std::string(e.what()), KIND_FAILURE));
    }
    if (reception.reply) return *reception.reply;
    try {
        job->begin_stage("reading", 0.5, 1.0);
        const audio::Outline outline = audio::outline_of(reception.upload->copy->path());
        Json bars = Json::array();
        for (const double b : outline.bars) bars.push_back(std::round(b * 1000.0) / 1000.0);
        Json silences = Json::array();
        for (const auto& [from, to] : outline.silences)
            silences.push_back({millis(from), millis(to)});
        Json reply;
        reply["step"] = audio::kOutlineStep;
        reply["duration"] = millis(outline.duration);
        reply["bars"] = std::move(bars);
        reply["silences"] = std::move(silences);
        return _json(reply);
    } catch (const util::Cancelled&) {
        return cancelled_reply("Leitura do áudio cancelada.");
    } catch (const std::exception& e) {
        return _json(failure_reply("Forma de onda: ", e));
    }
}

Response _legenda_quebrar(Request& request) {
    try {
        const Json body = parse_json_body(_ler_corpo(request));
        const Json* words = member(body, "texto");
        if (!words || !words->is_string()) throw std::invalid_argument("texto deve ser um texto");
        const auto width =
            optional_number(value_or(body, "chars_per_line", nullptr), "chars_per_line");
        if (!width || *width != std::floor(*width) || *width < 1 || *width > kMaxCharsPerLine)
            throw std::invalid_argument("chars_per_line deve ser um número inteiro de 1 a " +
                                        std::to_string(kMaxCharsPerLine));
        std::string joined;
        for (const auto& line : audio::balanced_lines(words->get_ref<const std::string&>(),
                                                      static_cast<int>(*width))) {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        Json reply;
        reply["texto"] = joined;
        return _json(reply);
    } catch (const std::exception& e) {
        return _json(error_reply("Quebrar linhas: " + failure_message(e), KIND_FAILURE));
    }
}

}  // namespace marloft::web_server
