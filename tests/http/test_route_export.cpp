// POST /api/exportar over real HTTP: which clips are written under which names, joined or
// apart, as MP3 or WAV (checked with ffprobe), with fades, the SRT beside them, the default
// folder, and names that would leave the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>

#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/utf8_path.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

Json item(const Json& clip, double shift_start = 0, double shift_end = 0) {
    return {{"start", clip["start"].get<double>() + shift_start},
            {"end", clip["end"].get<double>() + shift_end}};
}

Json export_request(const std::string& route, const Json& body) {
    return json_of(post_json(route, util::json_text(body)));
}
Json exportar(const Json& body) {
    return export_request("/api/exportar", body);
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(util::path_utf8(e.path().filename()));
    return names;
}

// Peak of the first `ms` milliseconds of a 16-bit mono WAV, from its data chunk.
int leading_peak(const std::string& wav, int ms) {
    const std::size_t data = wav.find("data") + 8;
    int peak = 0;
    for (std::size_t i = 0;
         i < static_cast<std::size_t>(44.1 * ms) && data + 2 * i + 1 < wav.size(); ++i) {
        const auto lo = static_cast<unsigned char>(wav[data + 2 * i]);
        const auto hi = static_cast<signed char>(wav[data + 2 * i + 1]);
        peak = std::max(peak, std::abs(hi * 256 + lo));
    }
    return peak;
}

TEST(Exportar, WithoutItemsEveryClipAsMp3WithTheFallbacks) {
    const auto s = three_clip_cut();
    const TempDir out;
    for (const std::optional<Json>& config : {std::optional<Json>(), std::optional<Json>(nullptr),
                                              std::optional<Json>(Json::object())}) {
        Json body = {{"token", s.token}, {"pasta", out.path().string()}};
        if (config) body["config"] = *config;
        const auto reply = post_json("/api/exportar", util::json_text(body));
        EXPECT_EQ(reply.body, "{\"ok\": true, \"pasta\": " + util::json_text(out.path().string()) +
                                  ", \"total\": 3}");
    }
    EXPECT_EQ(files_in(out.path()),
              (std::set<std::string>{"trecho_001.mp3", "trecho_002.mp3", "trecho_003.mp3"}));
    const double lengths[] = {3.0, 2.5, 2.0};
    for (int i = 0; i < 3; ++i) {
        const ProbeInfo info = probe(out / ("trecho_00" + std::to_string(i + 1) + ".mp3"));
        EXPECT_EQ(info.codec, "mp3");
        EXPECT_NEAR(info.duration, lengths[i], 0.08) << i;  // MP3 frames pad the end
    }
}

TEST(Exportar, ItemsSelectByTimeInTheirOwnOrder) {
    const auto s = three_clip_cut();
    const Json& c = s.clips;
    const TempDir out;
    Json named = item(c[0]);
    named["nome"] = "  Abertura\t";
    Json by_text = {{"start", "  " + util::json_text(c[1]["start"])}, {"end", c[1]["end"]}};
    Json blank_name = item(c[1]);
    blank_name["nome"] = "   ";
    const Json items = Json::array({
        item(c[2], 0.01, -0.01),         // within the tolerance: clip 3, numbered 001
        item(c[0], 0.03, 0),             // start 0.03 s off: dropped, takes no number
        item(c[0], 0, -0.03),            // end 0.03 s off: dropped
        Json{{"start", c[0]["start"]}},  // no end: dropped
        Json{{"end", c[0]["end"]}},      // no start: dropped
        Json{{"start", c[0]["start"].get<double>() + 0.05},
             {"end", c[0]["end"]},
             {"nome", 7}},  // dropped, never read
        named,              // clip 1 under its own name, number 002
        by_text,            // clip 2 from a text time, 003
        blank_name,         // clip 2 again, blank name: 004
    });
    const Json reply = exportar({{"token", s.token},
                                 {"pasta", out.path().string()},
                                 {"config", {{"format", "wav"}, {"bitrate", "nada"}, {"fade", 0}}},
                                 {"items", items}});
    EXPECT_EQ(reply.value("total", 0), 4) << util::json_text(reply);
    EXPECT_EQ(files_in(out.path()), (std::set<std::string>{"trecho_001.wav", "Abertura.wav",
                                                           "trecho_003.wav", "trecho_004.wav"}));
    const std::pair<std::string, double> lengths[] = {{"trecho_001.wav", 2.0},
                                                      {"Abertura.wav", 3.0},
                                                      {"trecho_003.wav", 2.5},
                                                      {"trecho_004.wav", 2.5}};
    for (const auto& [name, seconds] : lengths) {
        const ProbeInfo info = probe(out / name);
        EXPECT_EQ(info.codec, "pcm_s16le") << name;
        EXPECT_NEAR(info.duration, seconds, 0.015) << name;
    }
}

TEST(Exportar, DuplicateNamesReplaceAndCount) {
    const auto s = three_clip_cut();
    const TempDir out;
    Json a = item(s.clips[0]), b = item(s.clips[2]);
    a["nome"] = b["nome"] = "mesmo";
    const Json reply = exportar({{"token", s.token},
                                 {"pasta", out.path().string()},
                                 {"config", {{"format", "wav"}, {"prefix", ""}}},
                                 {"items", Json::array({a, b, item(s.clips[1])})}});
    EXPECT_EQ(reply.value("total", 0), 3) << util::json_text(reply);
    // The second "mesmo" replaced the first; the unnamed third clip, with an empty prefix.
    EXPECT_EQ(files_in(out.path()), (std::set<std::string>{"mesmo.wav", "_003.wav"}));
    EXPECT_NEAR(probe(out / "mesmo.wav").duration, 2.0, 0.015);
}

TEST(Exportar, JoinsTheSelectionInItsOrder) {
    const auto s = three_clip_cut();
    const TempDir out;
    struct Case {
        Json config;
        Json join_name;  // null: absent
        std::string file;
        std::string codec;
    };
    const std::vector<Case> cases = {
        {Json::object(), "   ", "trecho_unido.mp3", "mp3"},
        {{{"format", "wav"}, {"fade", 500}}, nullptr, "trecho_unido.wav", "pcm_s16le"},
        {{{"format", "wav"}, {"prefix", "ep"}}, " Juntos ", "Juntos.wav", "pcm_s16le"},
    };
    for (const auto& c : cases) {
        Json body = {{"token", s.token},
                     {"pasta", out.path().string()},
                     {"config", c.config},
                     {"items", Json::array({item(s.clips[2]), item(s.clips[0])})},
                     {"join", true}};
        if (!c.join_name.is_null()) body["joinName"] = c.join_name;
        const Json reply = exportar(body);
        EXPECT_EQ(reply.value("total", 0), 1) << c.file << util::json_text(reply);
        const ProbeInfo info = probe(out / c.file);
        EXPECT_EQ(info.codec, c.codec) << c.file;
        EXPECT_NEAR(info.duration, 5.0, c.codec == "mp3" ? 0.08 : 0.015) << c.file;
    }
    // Joined files get no fades: the third clip's tone starts at full level.
    EXPECT_GT(leading_peak(read_file(out / "trecho_unido.wav"), 2), 12000);
    // Only the joined files were written.
    EXPECT_EQ(files_in(out.path()),
              (std::set<std::string>{"trecho_unido.mp3", "trecho_unido.wav", "Juntos.wav"}));
}

// A chapter a clip at its place in the joined file, as ffprobe reads them back: ID3v2 CHAP frames
// in the MP3, the chapter track in M4A; the clips lie end to end in the order asked.
TEST(Exportar, JoinedFileCarriesAChapterAClip) {
    const auto s = three_clip_cut();
    const TempDir out;
    const double lengths[] = {2.5, 3.0, 2.0};  // clips 2, 1 and 3 as asked below
    for (const std::string format : {"mp3", "m4a"}) {
        SCOPED_TRACE(format);
        Json items = Json::array({item(s.clips[1]), item(s.clips[0]), item(s.clips[2])});
        items[0]["nome"] = "Meio = dois; #2";
        items[2]["nome"] = " Fim ";
        const Json reply = exportar({{"token", s.token},
                                     {"pasta", out.path().string()},
                                     {"config", {{"format", format}, {"bitrate", "64k"}}},
                                     {"items", items},
                                     {"join", true}});
        ASSERT_EQ(reply.value("total", 0), 1) << util::json_text(reply);
        const auto chapters = probe_chapters(out / ("trecho_unido." + format));
        ASSERT_EQ(chapters.size(), 3u);
        // Unnamed clips take the name a separate export would give them.
        const std::string titles[] = {"Meio = dois; #2", "trecho_002", "Fim"};
        double at = 0;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(chapters[i].title, titles[i]);
            EXPECT_NEAR(chapters[i].start, at, 0.002);
            at += lengths[i];
            EXPECT_NEAR(chapters[i].end, at, 0.002);
        }
    }
    // A WAV is written without ffmpeg and holds none; the file is whole all the same.
    const Json wav = exportar({{"token", s.token},
                               {"pasta", out.path().string()},
                               {"config", {{"format", "wav"}}},
                               {"join", true}});
    ASSERT_EQ(wav.value("total", 0), 1) << util::json_text(wav);
    EXPECT_TRUE(probe_chapters(out / "trecho_unido.wav").empty());
    EXPECT_NEAR(probe(out / "trecho_unido.wav").duration, 7.5, 0.015);
    EXPECT_TRUE(temp_copies().empty());
}

TEST(Exportar, FadesShapeEachSeparateClip) {
    const auto s = three_clip_cut();
    const TempDir out;
    for (const int fade : {0, 20, 200, -5}) {
        const Json reply =
            exportar({{"token", s.token},
                      {"pasta", out.path().string()},
                      {"config", {{"format", "wav"}, {"fade", fade}}},
                      {"items", Json::array({Json{{"start", s.clips[0]["start"]},
                                                  {"end", s.clips[0]["end"]},
                                                  {"nome", "f" + std::to_string(fade)}}})}});
        EXPECT_EQ(reply.value("total", 0), 1) << fade;
    }
    // In the first 2 ms: full level without a fade, little of it under a fade of 200 ms.
    EXPECT_GT(leading_peak(read_file(out / "f0.wav"), 2), 12000);
    EXPECT_GT(leading_peak(read_file(out / "f-5.wav"), 2), 12000);
    EXPECT_LT(leading_peak(read_file(out / "f200.wav"), 2), 16384 * 2 / 200 + 200);
    EXPECT_LT(leading_peak(read_file(out / "f20.wav"), 2), 16384 * 2 / 20 + 200);
}

TEST(Exportar, SrtOnlyWhenTheSessionHasText) {
    const TempDir out;
    // Clips from pauses carry no text: no SRT, and still a success.
    const auto pauses = three_clip_cut();
    Json reply = exportar({{"token", pauses.token},
                           {"pasta", (out / "pausas").string()},
                           {"config", {{"srt", true}}}});
    EXPECT_EQ(reply.value("total", 0), 3);
    EXPECT_EQ(files_in(out / "pausas").count("Entrevista.srt"), 0u);

    const std::string token = transcribed_session("a.b.Entrevista.wav");
    for (const Json& srt : {Json(false), Json(0), Json(""), Json(nullptr)}) {
        reply = exportar(
            {{"token", token}, {"pasta", (out / "sem").string()}, {"config", {{"srt", srt}}}});
        EXPECT_EQ(reply.value("total", 0), 3);
    }
    EXPECT_EQ(files_in(out / "sem").count("a.b.Entrevista.srt"), 0u);

    // One clip selected; the SRT holds all three.
    reply = exportar({{"token", token},
                      {"pasta", (out / "com").string()},
                      {"config", {{"srt", "sim"}}},
                      {"items", Json::array({Json{{"start", 4.0}, {"end", 6.5}}})}});
    EXPECT_EQ(reply.value("total", 0), 1) << util::json_text(reply);
    const std::string srt = read_file(out / "com" / "a.b.Entrevista.srt");
    EXPECT_EQ(srt, native_line_breaks("1\n00:00:00,000 --> 00:00:03,000\num\n\n"
                                      "2\n00:00:04,000 --> 00:00:06,500\ndois\n\n"
                                      "3\n00:00:07,500 --> 00:00:09,500\ntrês\n"));
}

// The cues of an SRT file as (start, end, text), times in seconds.
std::vector<std::tuple<double, double, std::string>> srt_cues(const std::string& srt) {
    std::vector<std::tuple<double, double, std::string>> cues;
    const std::regex cue(
        R"((\d+):(\d\d):(\d\d)[,.](\d{3}) --> (\d+):(\d\d):(\d\d)[,.](\d{3})\r?\n([^\r\n]*))");
    for (auto it = std::sregex_iterator(srt.begin(), srt.end(), cue); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        const auto seconds = [&m](int at) {
            return std::stod(m[at]) * 3600 + std::stod(m[at + 1]) * 60 + std::stod(m[at + 2]) +
                   std::stod(m[at + 3]) / 1000;
        };
        cues.emplace_back(seconds(1), seconds(5), m[9]);
    }
    return cues;
}

TEST(Exportar, TheJoinedFileHasSubtitlesInItsOwnTimes) {
    set_legacy_key("gsk_legado");
    route_service().groq->set_reply(200, R"({"segments": [{"start": 0.0, "end": 3.0, "text": "um"},
        {"start": 4.0, "end": 6.5, "text": "dois"}, {"start": 7.5, "end": 9.5, "text": "três"}]})");
    const Json cut = json_of(upload(read_file(route_service().speech), "Aula.wav",
                                    R"({"mode": "whisper", "target_duration": 1,
                                        "min_duration": 0.5, "max_duration": 5, "padding": 0.2})"));
    ASSERT_EQ(cut["clips"].size(), 3u) << util::json_text(cut);
    const std::string token = cut["token"];
    const Json& clips = cut["clips"];
    const TempDir out;
    // The last clip first, then the first: the one between them and the pauses are left out.
    const Json reply = exportar({{"token", token},
                                 {"pasta", out.path().string()},
                                 {"config", {{"format", "wav"}, {"srt", true}}},
                                 {"items", Json::array({item(clips[2]), item(clips[0])})},
                                 {"join", true},
                                 {"joinName", "aula unida"}});
    EXPECT_EQ(reply.value("total", 0), 1) << util::json_text(reply);
    EXPECT_EQ(files_in(out.path()),
              (std::set<std::string>{"aula unida.wav", "aula unida.srt", "Aula.srt"}));

    // Each cue lies inside its clip's place in the joined audio, the places one after another
    // in the order asked, the last ending with the file; a cue ends the gap before the next.
    const double joined_length = probe(out / "aula unida.wav").duration;
    const double first = clips[2]["duration"].get<double>(), second = clips[0]["duration"];
    EXPECT_NEAR(joined_length, first + second, 0.002);
    const auto cues = srt_cues(read_file(out / "aula unida.srt"));
    ASSERT_EQ(cues.size(), 2u) << read_file(out / "aula unida.srt");
    const std::tuple<double, double, std::string> expected[] = {{0.0, first - 0.08, "três"},
                                                                {first, joined_length, "um"}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(std::get<0>(cues[i]), std::get<0>(expected[i]), 0.0015) << i;
        EXPECT_NEAR(std::get<1>(cues[i]), std::get<1>(expected[i]), 0.0015) << i;
        EXPECT_EQ(std::get<2>(cues[i]), std::get<2>(expected[i])) << i;
        EXPECT_LE(std::get<1>(cues[i]), joined_length + 0.0005) << i;
    }
    // The recording's own subtitles keep the recording's times, every clip.
    const auto recording = srt_cues(read_file(out / "Aula.srt"));
    ASSERT_EQ(recording.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(std::get<0>(recording[i]), clips[i]["start"].get<double>(), 0.0015) << i;
        EXPECT_NEAR(std::get<1>(recording[i]), clips[i]["end"].get<double>(), 0.0015) << i;
    }

    // Joined as MP3, each clip's first cue starts where its chapter does, and no cue runs past
    // its chapter's end: both come from the same places in the joined audio.
    const Json mp3 = exportar({{"token", token},
                               {"pasta", (out / "mp3").string()},
                               {"config", {{"format", "mp3"}, {"bitrate", "64k"}, {"srt", true}}},
                               {"items", Json::array({item(clips[2]), item(clips[0])})},
                               {"join", true}});
    ASSERT_EQ(mp3.value("total", 0), 1) << util::json_text(mp3);
    const auto chapters = probe_chapters(out / "mp3" / "trecho_unido.mp3");
    const auto mp3_cues = srt_cues(read_file(out / "mp3" / "trecho_unido.srt"));
    ASSERT_EQ(chapters.size(), 2u);
    ASSERT_EQ(mp3_cues.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(std::get<0>(mp3_cues[i]), chapters[i].start, 0.0006) << i;
        EXPECT_LE(std::get<1>(mp3_cues[i]), chapters[i].end + 0.0006) << i;
    }

    // As WebVTT, and under the recording's own name: the joined file takes "Aula.vtt", the
    // recording's subtitles move aside; the question of what exists names both.
    const Json vtt_body = {
        {"token", token},
        {"pasta", (out / "vtt").string()},
        {"config", {{"format", "wav"}, {"srt", true}, {"subtitle_format", "vtt"}}},
        {"items", Json::array({item(clips[1])})},
        {"join", true},
        {"joinName", "Aula"}};
    EXPECT_EQ(exportar(vtt_body).value("total", 0), 1);
    EXPECT_EQ(files_in(out / "vtt"),
              (std::set<std::string>{"Aula.wav", "Aula.vtt", "Aula_original.vtt"}));
    const std::string vtt = read_file(out / "vtt" / "Aula.vtt");
    EXPECT_EQ(vtt.rfind("WEBVTT", 0), 0u);
    const auto joined = srt_cues(vtt);
    ASSERT_EQ(joined.size(), 1u) << vtt;
    EXPECT_NEAR(std::get<0>(joined[0]), 0.0, 0.0005);
    EXPECT_EQ(std::get<2>(joined[0]), "dois");
    EXPECT_EQ(srt_cues(read_file(out / "vtt" / "Aula_original.vtt")).size(), 3u);
    EXPECT_EQ(export_request("/api/existentes", vtt_body)["existentes"],
              Json::array({"Aula.wav", "Aula_original.vtt", "Aula.vtt"}));

    // Another subtitle format is refused before anything is written.
    Json bad = vtt_body;
    bad["config"]["subtitle_format"] = "ass";
    bad["pasta"] = (out / "ass").string();
    EXPECT_EQ(exportar(bad).value("error", ""),
              "exportar: formato de legenda desconhecido: \"ass\" (use \"srt\" ou \"vtt\")");
    EXPECT_TRUE(files_in(out / "ass").empty());
}

TEST(Exportar, FailureReplies) {
    const auto s = three_clip_cut();
    const std::string subtitle = subtitle_session();
    const TempDir out;
    const std::string pasta = util::json_text(out.path().string());  // quoted, as JSON
    struct Case {
        std::string body;
        std::string error;  // exact, or a prefix when it ends in ": "
    };
    const std::string t = "\"token\": \"" + s.token + "\", \"pasta\": " + pasta;
    const std::vector<Case> cases = {
        {"{\"token\": \"" + std::string(32, 'a') + "\"}", "Sessão expirada. Processe novamente."},
        {"{}", "Sessão expirada. Processe novamente."},
        {"{\"token\": null}", "Sessão expirada. Processe novamente."},
        {"{\"token\": 5}", "Sessão expirada. Processe novamente."},
        {"", "exportar: o pedido não é um JSON válido."},
        {"não é json", "exportar: o pedido não é um JSON válido."},
        // A number past a double's range is refused by the reader apart from syntax errors.
        {"1e999", "exportar: o pedido não é um JSON válido (número fora do limite)."},
        {"{" + t + ", \"config\": {\"fade\": -1e999}}",
         "exportar: o pedido não é um JSON válido (número fora do limite)."},
        {"[\"" + s.token + "\"]", "exportar: "},
        {"{\"token\": \"\xff\xfe\"}", "exportar: "},
        {"{" + t + ", \"config\": [1]}", "exportar: "},
        {"{" + t + ", \"config\": {\"fade\": \"20\"}}", "exportar: "},
        {"{" + t + ", \"items\": {\"start\": 0}}", "exportar: "},
        {"{" + t + ", \"items\": [1]}", "exportar: "},
        {"{" + t + ", \"items\": [{\"start\": null, \"end\": 3}]}", "exportar: "},
        {"{" + t + ", \"items\": [{\"start\": \"zero\", \"end\": 3}]}", "exportar: "},
        {"{" + t + ", \"items\": [{\"start\": 0, \"end\": 3, \"nome\": 7}]}", "exportar: "},
        {"{" + t + ", \"join\": true, \"joinName\": [\"x\"]}", "exportar: "},
        {"{" + t + ", \"items\": [{\"start\": 1, \"end\": 2}]}",
         "Selecione ao menos um trecho para exportar."},
        {"{\"token\": \"" + subtitle + "\", \"pasta\": " + pasta + ", \"join\": 1}",
         "Áudio indisponível para unir."},
        {"{\"token\": \"" + subtitle + "\", \"pasta\": " + pasta + "}", "exportar: "},
        {"{" + t + ", \"config\": {\"format\": \"exe\"}, \"join\": true}", "exportar: "},
    };
    for (const auto& c : cases) {
        const Json reply = json_of(post_json("/api/exportar", c.body));
        // An expired session and a failure carry their kind beside the message.
        const std::string kind = c.error.starts_with("Sessão expirada") ? "session_expired"
                                 : c.error.starts_with("exportar: ")    ? "failure"
                                                                        : "";
        ASSERT_EQ(reply.size(), kind.empty() ? 1u : 2u)
            << c.body << " -> " << util::json_text(reply);
        EXPECT_EQ(reply.value("kind", ""), kind) << c.body;
        const std::string error = reply.value("error", "");
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << " -> " << error;
            EXPECT_GT(error.size(), c.error.size()) << c.body;
        } else {
            EXPECT_EQ(error, c.error) << c.body;
        }
    }
    EXPECT_TRUE(files_in(out.path()).empty());
}

TEST(Exportar, NamesThatWouldLeaveTheFolderAreRefused) {
    const auto s = three_clip_cut();
    const TempDir out;
    const fs::path inner = out / "saida";
    const auto with = [&](Json extra) {
        Json body = {{"token", s.token}, {"pasta", inner.string()}};
        body.update(extra);
        return body;
    };
    Json up = item(s.clips[0]), abs = item(s.clips[0]), sub = item(s.clips[0]);
    up["nome"] = "../fora";
    abs["nome"] = (out / "absoluto").string();
    sub["nome"] = "a\\b";
    const std::vector<Json> bodies = {
        with({{"items", Json::array({up})}}),
        with({{"items", Json::array({abs})}}),
        with({{"items", Json::array({sub})}}),
        with({{"config", {{"prefix", "../p"}}}}),
        with({{"config", {{"format", "wav/../../x"}}}}),
        with({{"join", true}, {"joinName", "../unido"}}),
        with({{"join", true}, {"config", {{"prefix", "/tmp/p"}}}}),
    };
    for (const Json& body : bodies) {
        const Json reply = exportar(body);
        EXPECT_EQ(reply.value("error", "").rfind("exportar: ", 0), 0u) << util::json_text(body);
    }
    // Nothing anywhere but the (empty) chosen folder.
    EXPECT_EQ(files_in(out.path()), std::set<std::string>{"saida"});
    EXPECT_TRUE(files_in(inner).empty());
    // A name of dots alone is still a name inside the folder.
    Json dots = item(s.clips[0]);
    dots["nome"] = "..";
    EXPECT_EQ(exportar(with({{"items", Json::array({dots})}, {"config", {{"format", "wav"}}}}))
                  .value("total", 0),
              1);
    EXPECT_EQ(files_in(inner), std::set<std::string>{"...wav"});
}

TEST(Exportar, FoldersTheSystemRefusesAreExplainedInPortuguese) {
    const auto s = three_clip_cut();
    const TempDir out;
    const fs::path file = out / "arquivo.txt";
    std::ofstream(file) << "x";
    struct Case {
        fs::path pasta;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {file / "saida", "uma parte do caminho não é uma pasta. Confira o caminho."},
#ifndef _WIN32
        // Windows reports a path past its length limit as one that does not exist.
        {out / std::string(300, 'p'), "o nome ou o caminho é longo demais."},
#endif
    };
    for (const auto& c : cases) {
        const Json reply = exportar({{"token", s.token},
                                     {"pasta", c.pasta.string()},
                                     {"items", Json::array({item(s.clips[0])})}});
        const std::string error = reply.value("error", "");
        EXPECT_EQ(error.rfind("exportar: não foi possível usar \"", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find("filesystem"), std::string::npos) << error;
    }
}

TEST(Exportar, NamesInAccentsAndCjkRoundTrip) {
    // The folder and the names come from the page as UTF-8 and must name the same files on disk,
    // which on Windows are UTF-16.
    const auto s = three_clip_cut();
    const TempDir out;
    const std::string folder = util::path_utf8(out.path() / util::utf8_path("Músicas ç 音楽"));
    const std::vector<std::string> names = {"Canção de ação", "中文 名字", "Ünïcödé 🎵", "ação 中"};
    Json items = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        Json it = item(s.clips[i % 3]);
        it["nome"] = names[i];
        items.push_back(it);
    }
    const Json reply = exportar({{"token", s.token},
                                 {"pasta", folder},
                                 {"config", {{"format", "wav"}, {"srt", "sim"}}},
                                 {"items", items}});
    EXPECT_EQ(reply.value("total", 0), 4) << util::json_text(reply);
    EXPECT_EQ(reply.value("pasta", ""), folder);
    std::set<std::string> expected;
    for (const auto& n : names) expected.insert(n + ".wav");
    EXPECT_EQ(files_in(util::utf8_path(folder)), expected);
    EXPECT_NEAR(probe(util::utf8_path(folder) / util::utf8_path("中文 名字.wav")).duration, 2.5,
                0.015);

    // Joined, under a name of the same kind, as MP3 through ffmpeg.
    const Json joined = exportar({{"token", s.token},
                                  {"pasta", folder},
                                  {"join", true},
                                  {"joinName", "Tudo junto — 全部"},
                                  {"items", Json::array({item(s.clips[0]), item(s.clips[1])})}});
    EXPECT_EQ(joined.value("total", 0), 1) << util::json_text(joined);
    EXPECT_EQ(probe(util::utf8_path(folder) / util::utf8_path("Tudo junto — 全部.mp3")).codec,
              "mp3");
}

TEST(Exportar, NamesThatWindowsForbidsAreRefusedThere) {
    const auto s = three_clip_cut();
    const TempDir out;
    for (const std::string name : {"CON", "nul", "com1", "a:b", "a?b", "a*b", "a|b", "a<b"}) {
        Json it = item(s.clips[0]);
        it["nome"] = name;
        const Json reply = exportar({{"token", s.token},
                                     {"pasta", out.path().string()},
                                     {"config", {{"format", "wav"}}},
                                     {"items", Json::array({it})}});
#ifdef _WIN32
        EXPECT_EQ(reply.value("error", ""),
                  "exportar: nome de arquivo inválido: \"" + name + ".wav\"");
#else
        // Linux takes every one of them as a plain name.
        EXPECT_EQ(reply.value("total", 0), 1) << name << ": " << util::json_text(reply);
#endif
    }
#ifdef _WIN32
    EXPECT_TRUE(files_in(out.path()).empty());
#endif
}

TEST(Exportar, DefaultFolderUnderHome) {
    const auto s = three_clip_cut();
    const fs::path folder = route_service().home / "Marloft" / "exports";
    fs::remove_all(folder);
    for (const Json& pasta : {Json(""), Json(nullptr), Json(false)}) {
        const auto reply = post_json(
            "/api/exportar", util::json_text({{"token", s.token},
                                              {"pasta", pasta},
                                              {"config", {{"format", "wav"}, {"prefix", "d"}}},
                                              {"items", Json::array({item(s.clips[1])})}}));
        EXPECT_EQ(reply.body, "{\"ok\": true, \"pasta\": " + util::json_text(folder.string()) +
                                  ", \"total\": 1}");
    }
    EXPECT_EQ(files_in(folder), std::set<std::string>{"d_001.wav"});
    // The folder is made even when nothing is then written; a path is given in normal form.
    const TempDir out;
    const Json reply = exportar({{"token", s.token},
                                 {"pasta", out.path().string() + "//nova/./pasta/"},
                                 {"items", Json::array({item(s.clips[1], 1, 1)})}});
    EXPECT_EQ(reply.value("error", ""), "Selecione ao menos um trecho para exportar.");
    EXPECT_TRUE(fs::is_directory(out / "nova" / "pasta"));
    const Json ok = exportar({{"token", s.token},
                              {"pasta", out.path().string() + "//nova/./pasta/"},
                              {"config", {{"format", "wav"}}},
                              {"items", Json::array({item(s.clips[1])})}});
    EXPECT_EQ(ok.value("pasta", ""), (out / "nova" / "pasta").string());
}

}  // namespace
}  // namespace marloft::testing
