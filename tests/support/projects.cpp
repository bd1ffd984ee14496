// Projects for the tests. See projects.h.
#include "support/projects.h"

#include <cstdio>

namespace marloft::testing {

// Multiplying by an odd constant modulo 2^64 is one-to-one, so different `n` give different texts.
// The product fills at most 16 digits and the rest are leading zeros: 1 ends in 9e3779b97f4a7c15,
// and 0 gives forty zeros.
std::string fingerprint(std::size_t n) {
    char digits[48];
    std::snprintf(digits, sizeof digits, "%040llx",
                  static_cast<unsigned long long>(n) * 0x9E3779B97F4A7C15ull);
    return digits;
}

// Clips start every 2 s and last 1.5 s: the first is 0 to 1.5, the second 2 to 3.5. The duration
// of 2 s a clip leaves half a second after the last. A `named` above `clips` names them all.
util::Json project(const std::string& fingerprint_text, double changed, std::size_t clips,
                   std::size_t named, const std::string& name) {
    util::Json list = util::Json::array();
    for (std::size_t i = 0; i < clips; ++i) {
        util::Json clip = {{"id", "t" + std::to_string(i + 1)},
                           {"inicio", 2.0 * static_cast<double>(i)},
                           {"fim", 2.0 * static_cast<double>(i) + 1.5},
                           {"texto", ""},
                           {"nome", i < named ? "Trecho " + std::to_string(i + 1) : ""},
                           {"marcado", true}};
        list.push_back(std::move(clip));
    }
    return {{"versao", 1},
            {"arquivo",
             {{"nome", name},
              {"tamanho", 1234567},
              {"modificado", 1714500000000},
              {"impressao", fingerprint_text},
              {"duracao", 2.0 * static_cast<double>(clips)}}},
            {"cfg", {{"mode", "silence"}, {"min_pause", 0.5}}},
            {"trechos", std::move(list)},
            {"exportacao", {{"formato", "mp3"}, {"taxa", "192k"}}},
            {"historico", util::Json::array()},
            {"alterado", changed}};
}

std::string large_project_text(const std::string& fingerprint_text, double changed,
                               std::size_t clips, std::size_t text_bytes) {
    static const std::string words =
        "e então a gente foi até a praia para ver o pôr do sol, mas choveu a tarde inteira ";
    std::string sentence;
    while (sentence.size() < text_bytes) sentence += words;
    sentence.resize(text_bytes);
    // Asked for no clips, `project` leaves an empty list to be replaced below and a duration of 0,
    // which the next line sets: 20,000 clips at 0.18 s make 3,600 s.
    util::Json p = project(fingerprint_text, changed, 0, 0, "Palestra de uma hora.mp3");
    p["arquivo"]["duracao"] = 0.18 * static_cast<double>(clips);
    std::string text = util::json_text(p);
    // The clips written here, not built as values: 20,000 objects would cost the caller more
    // than the save it measures.
    const std::string empty_clips = "\"trechos\": []";
    std::string list = "\"trechos\": [";
    char times[96];
    for (std::size_t i = 0; i < clips; ++i) {
        // Each clip lasts 0.15 s of its 0.18 s step, so the second runs from 0.180 to 0.330. Ids
        // count from 1, as in `project`.
        std::snprintf(times, sizeof times, "%s{\"id\": \"t%zu\", \"inicio\": %.3f, \"fim\": %.3f, ",
                      i ? ", " : "", i + 1, 0.18 * static_cast<double>(i),
                      0.18 * static_cast<double>(i) + 0.15);
        list += times;
        list += "\"texto\": \"" + sentence + "\", \"nome\": \"Trecho " + std::to_string(i + 1) +
                "\", \"marcado\": " + (i % 3 ? "true" : "false") + "}";
    }
    list += "]";
    // The search text must match the spacing that `json_text` writes. If it were not found,
    // replace would throw std::out_of_range.
    text.replace(text.find(empty_clips), empty_clips.size(), list);
    std::string steps = "\"historico\": [";
    // The number of steps is fixed and they name t1 to t100, so those ids are all in the list only
    // from 100 clips on.
    for (int i = 0; i < 100; ++i) {
        steps += (i ? ", " : "");
        steps += "{\"tipo\": \"nome\", \"id\": \"t" + std::to_string(i + 1) +
                 "\", \"antes\": \"\", \"depois\": \"Trecho " + std::to_string(i + 1) + "\"}";
    }
    steps += "]";
    const std::string empty_steps = "\"historico\": []";
    text.replace(text.find(empty_steps), empty_steps.size(), steps);
    return text;
}

}  // namespace marloft::testing
