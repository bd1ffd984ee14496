// The subtitle editor's routes over real HTTP with real ffmpeg: the outline of a recording
// uploaded again (POST /api/legenda/onda) and one cue's lines broken again
// (POST /api/legenda/quebrar).
#include <gtest/gtest.h>

#include "http/route_service.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace marloft::testing {
namespace {

using util::Json;

TEST(LegendaOnda, TheRecordingsLoudnessAndSilencesWithNothingLeftBehind) {
    // `speech`: tones at 0-3, 4-6.5 and 7.5-9.5 s, silence between them.
    const auto reply =
        upload(read_file(route_service().speech), "speech.wav", std::nullopt, "/api/legenda/onda");
    const Json body = json_of(reply);
    ASSERT_FALSE(body.contains("error")) << reply.body;
    EXPECT_EQ(body["step"], 0.05);
    EXPECT_NEAR(body["duration"].get<double>(), 9.5, 0.01);
    const Json& bars = body["bars"];
    ASSERT_EQ(bars.size(), 190u);
    // A bar a twentieth of a second: loud inside the tones, silent between them.
    for (const double t : {1.0, 5.0, 8.5}) EXPECT_GT(bars[int(t / 0.05)].get<double>(), 0.1) << t;
    for (const double t : {3.5, 7.0}) EXPECT_LT(bars[int(t / 0.05)].get<double>(), 0.01) << t;
    const Json& silences = body["silences"];
    ASSERT_EQ(silences.size(), 2u) << reply.body;
    const double expected[2][2] = {{3.0, 4.0}, {6.5, 7.5}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(silences[i][0].get<double>(), expected[i][0], 0.02) << i;
        EXPECT_NEAR(silences[i][1].get<double>(), expected[i][1], 0.02) << i;
    }
    EXPECT_TRUE(temp_copies().empty());
}

TEST(LegendaOnda, WhatIsNoAudioIsSaidSo) {
    const auto empty = upload("", "nada.mp3", std::nullopt, "/api/legenda/onda");
    EXPECT_EQ(json_of(empty).value("error", ""), "Nenhum arquivo recebido.");
    const auto text = upload("isto não é áudio\n", "texto.mp3", std::nullopt, "/api/legenda/onda");
    EXPECT_EQ(json_of(text).value("error", "").rfind("Forma de onda: ", 0), 0u) << text.body;
    EXPECT_TRUE(temp_copies().empty());
}

TEST(LegendaQuebrar, OneCuesLinesByTheSubtitleRules) {
    const struct {
        Json body;
        std::string reply;
    } cases[] = {
        // Balanced rather than filled: greedy filling would leave "seis" alone.
        {{{"texto", "um dois três\nquatro cinco seis"}, {"chars_per_line", 26}},
         R"({"texto": "um dois três\nquatro cinco seis"})"},
        {{{"texto", "um dois\ntrês quatro cinco seis"}, {"chars_per_line", 26}},
         R"({"texto": "um dois três\nquatro cinco seis"})"},
        // A line does not end on a short function word when an equally balanced break exists.
        {{{"texto", "mesa grande e\nsala grande"}, {"chars_per_line", 20}},
         R"({"texto": "mesa grande\ne sala grande"})"},
        {{{"texto", "  curto  "}, {"chars_per_line", 42}}, R"({"texto": "curto"})"},
        {{{"texto", "curto"}, {"chars_per_line", 0}},
         R"({"error": "Quebrar linhas: chars_per_line deve ser um número inteiro de 1 a 200", "kind": "failure"})"},
        {{{"texto", 3}, {"chars_per_line", 42}},
         R"({"error": "Quebrar linhas: texto deve ser um texto", "kind": "failure"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post_json("/api/legenda/quebrar", util::json_text(c.body)).body, c.reply)
            << c.body.dump();
}

}  // namespace
}  // namespace marloft::testing
