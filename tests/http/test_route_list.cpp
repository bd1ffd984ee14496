// POST /api/lista over real HTTP: each form of cut list written for a session's clips, named as
// the export would name them, placed as the joined export lays them out, replaced whole, and the
// replies to bodies it cannot write from.
#include <gtest/gtest.h>

#include <set>

#include "http/route_service.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/json_values.h"
#include "util/utf8_path.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Copies the clip's own start and end as they came from the service, so the times sent back match
// the session's clips exactly. With an empty nome the key is left out, not sent empty, and the
// reply then falls back to a numbered name: item(c[0]), second in the request, comes out as
// trecho_002.
Json item(const Json& clip, const std::string& nome = "") {
    Json i = {{"start", clip["start"]}, {"end", clip["end"]}};
    if (!nome.empty()) i["nome"] = nome;
    return i;
}

// Names come back as UTF-8 in a set, so the order in which the folder is walked does not matter.
// Comparing the whole set also catches a file nobody expected, not only a missing one.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(util::path_utf8(e.path().filename()));
    return names;
}

// Three decimals, as the CSV columns are expected to hold them: 6.5 gives "6.500".
std::string seconds3(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

TEST(Lista, EachFormOfTheChosenClips) {
    const auto s = three_clip_cut("Aula 1.wav");
    const Json& c = s.clips;
    const TempDir out;
#ifdef _WIN32
    // A Windows file name holds no '"' (the export refuses one there): the CSV quotes this name
    // for its comma alone.
    const std::string name = "Fim, 'enfim'", csv_name = "\"Fim, 'enfim'\"";
#else
    // CSV doubles a quote inside a quoted field, so "enfim" becomes ""enfim"" between the outer
    // quotes. The cue sheet below expects the same name with apostrophes instead.
    const std::string name = "Fim, \"enfim\"", csv_name = "\"Fim, \"\"enfim\"\"\"";
#endif
    // The third clip, then the first, renamed: the lists follow the order and names asked.
    const Json body = {{"token", s.token},
                       {"pasta", out.path().string()},
                       {"items", Json::array({item(c[2], name), item(c[0])})},
                       {"joinName", "Aula inteira"}};
    // Works on a copy of body, so that the form asked in one call does not stay behind for the
    // next.
    const auto write = [&](const char* form) {
        Json b = body;
        b["lista"] = form;
        return json_of(post_json("/api/lista", util::json_text(b)));
    };
    // Only the cue sheet takes its file name from joinName, since it describes the joined file.
    // The others are named after the audio without its extension, "Aula 1", plus a suffix for the
    // form.
    const struct {
        const char* form;
        const char* file;
    } forms[] = {{"csv", "Aula 1_trechos.csv"},
                 {"rotulos", "Aula 1_rotulos.txt"},
                 {"cue", "Aula inteira.cue"},
                 {"capitulos", "Aula 1_capitulos.txt"},
                 {"json", "Aula 1_trechos.json"}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        const Json reply = write(f.form);
        // Compared as text, which also fixes the order of the keys and the spacing. The total is
        // 2, the clips asked for, though the session has three.
        EXPECT_EQ(util::json_text(reply),
                  "{\"ok\": true, \"pasta\": " + util::json_text(out.path().string()) +
                      ", \"arquivo\": \"" + f.file + "\", \"total\": 2}");
    }
    EXPECT_EQ(files_in(out.path()),
              (std::set<std::string>{"Aula 1_trechos.csv", "Aula 1_rotulos.txt", "Aula inteira.cue",
                                     "Aula 1_capitulos.txt", "Aula 1_trechos.json"}));

    const double s2 = c[2]["start"].get<double>(), e2 = c[2]["end"].get<double>();
    const double s0 = c[0]["start"].get<double>(), e0 = c[0]["end"].get<double>();
    // The duration is rounded after the subtraction, not taken from two rounded columns. The text
    // column is empty here, hence the comma that ends each row.
    EXPECT_EQ(read_file(out / "Aula 1_trechos.csv"),
              "inicio,fim,duracao,nome,texto\r\n" + seconds3(s2) + "," + seconds3(e2) + "," +
                  seconds3(e2 - s2) + "," + csv_name + ",\r\n" + seconds3(s0) + "," + seconds3(e0) +
                  "," + seconds3(e0 - s0) + ",trecho_002,\r\n");
    // The second clip lies in the joined file after the whole first one: 2 s of the third tone.
    EXPECT_EQ(read_file(out / "Aula inteira.cue"),
              native_line_breaks("TITLE \"Aula 1\"\nFILE \"Aula inteira.mp3\" MP3\n"
                                 "  TRACK 01 AUDIO\n    TITLE \"Fim, 'enfim'\"\n"
                                 "    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    TITLE \"trecho_002\"\n"
                                 "    INDEX 01 00:02:00\n"));
    // Chapters carry whole minutes and seconds and keep the name as given, double quotes included,
    // where the cue sheet changes them.
    EXPECT_EQ(read_file(out / "Aula 1_capitulos.txt"),
              native_line_breaks("00:00 " + name + "\n00:02 trecho_002\n"));
    // Only the first field, up to the tab, is compared. std::to_string writes six decimals, so a
    // start of 7.5 would read "7.500000".
    const std::string labels = read_file(out / "Aula 1_rotulos.txt");
    EXPECT_EQ(labels.substr(0, labels.find('\t')), std::to_string(s2));
    const Json list = util::parse_json(read_file(out / "Aula 1_trechos.json"));
    ASSERT_EQ(list["trechos"].size(), 2u);
    EXPECT_EQ(list["audio"], "Aula 1.wav");
    // Compared as JSON numbers, without the rounding to milliseconds that the CSV check allows.
    EXPECT_EQ(list["trechos"][0]["start"], c[2]["start"]);
    EXPECT_EQ(list["trechos"][1]["nome"], "trecho_002");
}

TEST(Lista, ReplacesTheFileWholeAndNamesWithThePrefix) {
    const auto s = three_clip_cut();
    const TempDir out;
    // Put under the very name the service will choose, so the list has to go over a file that
    // already exists.
    write_file(out / "Entrevista_trechos.csv", "antigo");
    // Without items the list covers the session's clips in their order, up to ep_003. The prefix
    // names the clips and the joined file, while the CSV itself is still named after the audio.
    const Json body = {{"token", s.token},
                       {"pasta", out.path().string()},
                       {"config", {{"prefix", "ep"}, {"format", "wav"}}},
                       {"lista", "csv"}};
    EXPECT_TRUE(json_of(post_json("/api/lista", util::json_text(body))).value("ok", false));
    const std::string csv = read_file(out / "Entrevista_trechos.csv");
    EXPECT_NE(csv.find(",ep_001,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",ep_003,"), std::string::npos) << csv;
    Json cue = body;
    cue["lista"] = "cue";
    // With no joinName the cue sheet is named from the prefix, "ep" giving ep_unido. The format in
    // config decides both the extension and the type inside: wav gives "ep_unido.wav" WAVE.
    EXPECT_EQ(json_of(post_json("/api/lista", util::json_text(cue))).value("arquivo", ""),
              "ep_unido.cue");
    EXPECT_NE(read_file(out / "ep_unido.cue").find("FILE \"ep_unido.wav\" WAVE"),
              std::string::npos);
    // Only the lists: no temp file of theirs is left.
    EXPECT_EQ(files_in(out.path()),
              (std::set<std::string>{"Entrevista_trechos.csv", "ep_unido.cue"}));
}

TEST(Lista, FailureReplies) {
    const auto s = three_clip_cut();
    const TempDir out;
    write_file(out / "arquivo", "x");
    // Starts from a body that could be written and overrides or adds the given keys, so each case
    // differs from a good request only in what it names. A null value is stored as null; it does
    // not remove the key.
    const auto with = [&](Json extra) {
        Json body = {{"token", s.token}, {"pasta", out.path().string()}, {"lista", "csv"}};
        for (auto& [k, v] : extra.items()) body[k] = v;
        return util::json_text(body);
    };
    // An error that ends in ": " is only a beginning, for cases whose remaining words are not
    // fixed here. The folder under "arquivo" cannot be made because its parent is a plain file.
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {with({{"lista", "srt"}}),
         "lista: formato de lista desconhecido: \"srt\" (use csv, rotulos, cue, capitulos ou "
         "json)"},
        {with({{"lista", nullptr}}),
         "lista: formato de lista desconhecido: \"\" (use csv, rotulos, cue, capitulos ou json)"},
        {with({{"lista", 3}}), "lista: valor inválido para \"lista\": 3"},
        {with({{"token", std::string(32, 'a')}}), "Sessão expirada. Processe novamente."},
        {with({{"items", Json::array({{{"start", 1}, {"end", 2}}})}}),
         "Selecione ao menos um trecho para exportar."},
        {with({{"items", Json::array({{{"start", 0}, {"end", 3}, {"nome", "../fora"}}})}}),
         "lista: nome de arquivo inválido: \"../fora.mp3\""},
        {with({{"pasta", (out / "arquivo" / "sub").string()}}), "lista: "},
        {"não é json", "lista: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Json reply = json_of(post_json("/api/lista", c.body));
        const std::string error = reply.value("error", "");
        // The length is compared too, so a reply that stops at "lista: " without giving a reason
        // fails.
        if (c.error.ends_with(": "))
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
        else
            EXPECT_EQ(error, c.error);
        EXPECT_FALSE(reply.contains("ok"));
    }
    // Looked at once after all the cases: only the file written at the start may be there, so no
    // refused request left a list or a partial one in the folder.
    EXPECT_EQ(files_in(out.path()), (std::set<std::string>{"arquivo"}));
}

}  // namespace
}  // namespace marloft::testing
