// The project routes over real HTTP: save, list, read, delete and look-up of the saved projects
// in the per-user folder; the refusals, each of which leaves the saved project as it was; the
// limit of 200 that drops the project changed longest ago; and project files saved and opened
// where the user chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "http/route_service.h"
#include "support/projects.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/sha256.h"
#include "util/utf8_path.h"
#include "web_server/chosen_files.h"
#include "web_server/server.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

// One JSON file per saved project lies here, named by the recording's fingerprint. Calling this
// only names the folder and does not create it, so a test can also check that the folder is
// absent.
fs::path folder() {
    return route_service().appdata / "Marloft" / "projetos";
}

// A folder that does not exist gives an empty set instead of an exception: with the error_code
// overload, an iterator that fails to open equals the end. The names are taken as UTF-8 so that
// accented ones compare equal to the literals on Windows too.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.insert(util::path_utf8(e.path().filename()));
    return names;
}

// The text goes out exactly as given, not parsed and written again, so tests can send broken
// documents and can later compare the stored bytes with what they sent.
Json save(const std::string& text) {
    return json_of(post_json("/api/projeto", text));
}

// Gives the raw reply rather than its JSON, because several tests compare the body byte for byte.
// The id is percent-encoded before it goes into the query.
HttpReply read_project(const std::string& id) {
    return client().get("/api/projeto?id=" + url_encode(id));
}

// What the list and the save show of a project made by project().
Json summary(const Json& p) {
    // The project must have "arquivo" and "trechos". "caminho" and "legendas" may be missing, and
    // are then shown as null and as 0.
    const Json& a = p["arquivo"];
    std::size_t named = 0;
    // A clip counts as named when its "nome" is not the empty string, so clearing one name lowers
    // the count by one while the number of clips stays.
    for (const auto& c : p["trechos"]) named += c["nome"] != "" ? 1 : 0;
    // The id and "impressao" are the same value: a project is addressed by its recording's
    // fingerprint, which is why saving the same recording twice gives one project and not two.
    return {{"id", a["impressao"]},
            {"nome", a["nome"]},
            {"caminho", a.contains("caminho") ? a["caminho"] : Json(nullptr)},
            {"tamanho", a["tamanho"]},
            {"modificado", a["modificado"]},
            {"duracao", a["duracao"]},
            {"impressao", a["impressao"]},
            {"trechos", p["trechos"].size()},
            {"nomeados", named},
            {"legendas", p.contains("legendas") && p["legendas"].is_array() ? p["legendas"].size()
                                                                            : std::size_t{0}},
            {"alterado", p["alterado"]}};
}

// The service is shared by all the tests in the process, so its folder of projects is the state
// that has to be reset between them. Tests may count on the folder itself being gone, not just
// empty.
class Projects : public ::testing::Test {
  protected:
    // Each test begins with no saved project, whichever ran before it in this process.
    void SetUp() override {
        route_service();
        std::error_code ec;
        // The error code keeps a failed removal from throwing here; a folder that was never made
        // is no error at all.
        fs::remove_all(folder(), ec);
    }
};

TEST_F(Projects, SaveListReadDeleteAndLookUp) {
    // Changed 100 seconds before the second project, so the list, newest change first, must show
    // this one second. It has 12 clips, 9 of them named.
    Json a = project(fingerprint(1), 1714585200000.0, 12, 9, "Aula.mp3");
    a["arquivo"]["caminho"] = "/música/Aula.mp3";
    Json b = project(fingerprint(2), 1714585300000.0, 3, 0, "Reunião.wav");
    // The subtitle tab's cues are counted apart from the clips.
    b["legendas"] = Json::array({{{"inicio", 0.0}, {"fim", 1.5}, {"texto", "Bom dia."}},
                                 {{"inicio", 2.0}, {"fim", 3.0}, {"texto", "Vamos lá."}}});
    // Kept as text because the read below has to give back these very bytes, not just an equal
    // document.
    const std::string a_text = util::json_text(a);
    // The reply to a save carries the same summary that the list shows, so one helper serves for
    // both.
    EXPECT_EQ(save(a_text), Json({{"ok", true}, {"projeto", summary(a)}}));
    EXPECT_EQ(save(util::json_text(b)), Json({{"ok", true}, {"projeto", summary(b)}}));
    EXPECT_EQ(files_in(folder()),
              std::set<std::string>({fingerprint(1) + ".json", fingerprint(2) + ".json"}));
    EXPECT_EQ(json_of(client().get("/api/projetos")),
              Json({{"projetos", Json::array({summary(b), summary(a)})}}));

    // The text comes back as it was sent, byte for byte.
    const HttpReply read = read_project(fingerprint(1));
    // Put together by hand, since comparing parsed JSON would hide a change of spacing, key order
    // or number format. The saved text stands inside the reply as it is.
    EXPECT_EQ(read.body, "{\"id\": \"" + fingerprint(1) + "\", \"projeto\": " + a_text + "}");
    EXPECT_EQ(json_of(read)["projeto"], a);

    // A new save of the same file replaces its project, and moves it to the top of the list.
    Json edited = a;
    // Clearing the first clip's name takes the named clips from 9 to 8, and the later time of
    // change puts the project before the other one, which was changed 100 seconds earlier.
    edited["trechos"][0]["nome"] = "";
    edited["alterado"] = 1714585400000.0;
    EXPECT_EQ(save(util::json_text(edited))["projeto"]["nomeados"], 8);
    EXPECT_EQ(json_of(read_project(fingerprint(1)))["projeto"], edited);
    EXPECT_EQ(json_of(client().get("/api/projetos")),
              Json({{"projetos", Json::array({summary(edited), summary(b)})}}));

    // Expected answers of a look-up: `same` is what "projeto" must hold and `changed` what "mudou"
    // must hold. Null means no match of that kind, and no case here fills both.
    struct Look {
        std::string what;
        Json identity;
        Json same, changed;
    };
    // A fingerprint that matches decides alone, even under another name. Without one, an equal
    // path or an equal name only suggests that the recording has changed. When both sides have a
    // path and the paths differ, an equal name is not enough, as two folders can each hold an
    // "Aula.mp3". The expected summaries are those of the edited project, since the look-ups run
    // after the second save.
    const std::vector<Look> looks = {
        {"its fingerprint",
         {{"impressao", fingerprint(1)}, {"nome", "Outro nome.mp3"}},
         summary(edited),
         nullptr},
        {"another fingerprint, the same name",
         {{"impressao", fingerprint(3)}, {"nome", "Reunião.wav"}},
         nullptr,
         summary(b)},
        {"another fingerprint, the same path",
         {{"impressao", fingerprint(3)}, {"nome", "x.mp3"}, {"caminho", "/música/Aula.mp3"}},
         nullptr,
         summary(edited)},
        {"the same name at another path",
         {{"impressao", fingerprint(3)}, {"nome", "Aula.mp3"}, {"caminho", "/outra/Aula.mp3"}},
         nullptr,
         nullptr},
        {"nothing alike", {{"impressao", fingerprint(3)}, {"nome", "Nada.mp3"}}, nullptr, nullptr},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.what);
        // The whole reply is compared, so a match reported under the wrong one of the two keys
        // fails as well.
        EXPECT_EQ(json_of(post_json("/api/projeto/procurar", util::json_text(l.identity))),
                  Json({{"projeto", l.same}, {"mudou", l.changed}}));
    }

    EXPECT_EQ(json_of(client().post("/api/projeto/apagar?id=" + fingerprint(1))),
              Json({{"ok", true}}));
    // Reading and deleting answer with the same words for an id that is not there, so one expected
    // value serves for both.
    const Json gone = {{"error", "Nenhum projeto salvo com esse id. Ele pode ter sido apagado."},
                       {"kind", "failure"}};
    EXPECT_EQ(json_of(read_project(fingerprint(1))), gone);
    // Deleting twice is not a silent success: the second request gets the same refusal as a read.
    EXPECT_EQ(json_of(client().post("/api/projeto/apagar?id=" + fingerprint(1))), gone);
    EXPECT_EQ(json_of(client().get("/api/projetos")),
              Json({{"projetos", Json::array({summary(b)})}}));
    // The file itself must be gone, not only its entry in the list.
    EXPECT_EQ(files_in(folder()), std::set<std::string>({fingerprint(2) + ".json"}));
}

// One project is saved first, then each bad request is sent, and after each one the stored text
// and the folder are looked at again. A save that cleared or truncated the old file before
// checking the new document would fail here.
TEST_F(Projects, RefusalsLeaveTheSavedProjectAsItWas) {
    const Json kept = project(fingerprint(7), 1714585200000.0);
    const std::string kept_text = util::json_text(kept);
    // Fatal on failure, because every check below compares against this saved project.
    ASSERT_EQ(save(kept_text).value("ok", false), true);

    // Every one of these names the saved project's audio file, where it has a name at all.
    const auto changed = [&kept](const std::function<void(Json&)>& change) {
        // Works on a copy, so that one case's change does not reach the next or the expected text.
        Json p = kept;
        change(p);
        return util::json_text(p);
    };
    // Cuts right after the opening bracket of the clips: the 12 added to the position is the
    // length of `"trechos": [`. The document then ends inside an open array, so the error has to
    // give the text's full length as the byte where parsing stopped.
    const std::string cut_short = kept_text.substr(0, kept_text.find("\"trechos\": [") + 12);
    // The message shows the id decoded: the request carries "..%2F..%2Fetc" and the user reads
    // "../../etc".
    const std::string id_rule =
        "Id de projeto inválido: \"../../etc\". Um id tem de 16 a 64 letras sem acento, "
        "algarismos, \"-\" ou \"_\".";
    // `message` is the complete error text, compared exactly, so a change of wording in the
    // service has to be made here too.
    struct Case {
        std::string what;
        std::string method, target, body;
        int status;
        std::string message;
    };
    // Only the document that is too large is refused by HTTP status, with 413; the others answer
    // 200 and carry the error in the body. A note of 16 << 20 letters is 16 MiB on its own, so
    // whatever JSON surrounds it takes the document over the limit.
    const std::vector<Case> cases = {
        {"larger than 16 MiB", "POST", "/api/projeto",
         changed([](Json& p) { p["cfg"]["nota"] = std::string(16 << 20, 'a'); }), 413,
         "Projeto não salvo: o documento tem mais de 16 MiB."},
        {"deeper than 64 levels", "POST", "/api/projeto", changed([](Json& p) {
             // The innermost array and the 63 put around it make 64 levels. With the document's
             // object and "cfg" outside them the nesting is 66 deep, past the limit of 64.
             Json deep = Json::array();
             for (int i = 0; i < 63; ++i) deep = Json::array({deep});
             p["cfg"]["nota"] = deep;
         }),
         200, "Projeto não salvo: o documento tem mais de 64 níveis de aninhamento."},
        {"not an object", "POST", "/api/projeto", "[" + kept_text + "]", 200,
         "Projeto não salvo: o documento não é um objeto JSON."},
        {"an unknown version", "POST", "/api/projeto", changed([](Json& p) { p["versao"] = 2; }),
         200,
         "Projeto não salvo: o formato é da versão 2, mais nova que a que este programa lê (1). "
         "Atualize o Marloft."},
        {"cut short", "POST", "/api/projeto", cut_short, 200,
         "Projeto não salvo: o documento não é um JSON válido (byte " +
             std::to_string(cut_short.size()) + ")."},
        {"a fingerprint that is a path", "POST", "/api/projeto",
         changed([](Json& p) { p["arquivo"]["impressao"] = "../" + fingerprint(7); }), 200,
         "Projeto não salvo: a impressão digital do arquivo de áudio (\"arquivo.impressao\") deve "
         "ter de 16 a 64 letras sem acento, algarismos, \"-\" ou \"_\"."},
        {"a bad id to read", "GET", "/api/projeto?id=..%2F..%2Fetc", "", 200, id_rule},
        {"a bad id to delete", "POST", "/api/projeto/apagar?id=..%2F..%2Fetc", "", 200, id_rule},
        {"no id to delete", "POST", "/api/projeto/apagar", "", 200,
         "Id de projeto inválido: \"\". Um id tem de 16 a 64 letras sem acento, algarismos, "
         "\"-\" ou \"_\"."},
        {"a bad fingerprint to look up", "POST", "/api/projeto/procurar",
         R"({"impressao": "../../etc", "nome": "Entrevista.mp3"})", 200,
         "Não foi possível procurar o projeto: a impressão digital (\"impressao\") deve ter de 16 "
         "a 64 letras sem acento, algarismos, \"-\" ou \"_\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent through the general request call because the cases differ in method. The length is
        // given for each, and is 0 for those with an empty body.
        const HttpReply reply = client().request(
            c.method, c.target, {{"Content-Length", std::to_string(c.body.size())}}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(util::Json::parse(reply.body), Json({{"error", c.message}, {"kind", "failure"}}));
        // Checked after every case and not once at the end, so that the trace names the request
        // that did the damage.
        EXPECT_EQ(read_project(fingerprint(7)).body,
                  "{\"id\": \"" + fingerprint(7) + "\", \"projeto\": " + kept_text + "}");
        // The exact set of names also shows that a refused save leaves no half-written or
        // temporary file in the folder.
        EXPECT_EQ(files_in(folder()), std::set<std::string>({fingerprint(7) + ".json"}));
    }
}

// Fills the folder to its limit, then saves twice more. The first extra save shows that the
// project just saved is spared, the second that it is spared only during its own save.
TEST_F(Projects, TheLimitOf200DropsTheProjectChangedLongestAgo) {
    // Saved in an order of their own, so that the order of the saves tells nothing.
    std::vector<std::size_t> order(200);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A fixed seed keeps the order the same from run to run, so that a failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(25));
    // One minute apart, so the index alone tells the age: project 0 is the oldest and project 199
    // the newest.
    const auto changed_at = [](std::size_t i) { return 1714000000000.0 + 60000.0 * i; };
    for (const std::size_t i : order)
        ASSERT_EQ(
            save(util::json_text(project(fingerprint(i), changed_at(i), 1, 1))).value("ok", false),
            true);
    // Exactly 200 are still allowed; nothing may be dropped until a save would make it 201.
    ASSERT_EQ(json_of(client().get("/api/projetos"))["projetos"].size(), 200u);

    // A set, because these checks are about which projects remain and not about their order in the
    // list.
    const auto saved_ids = [] {
        std::set<std::string> ids;
        const Json listed = json_of(client().get("/api/projetos"));
        for (const auto& p : listed["projetos"]) ids.insert(p["id"].get<std::string>());
        return ids;
    };
    // Carried along through both extra saves, each of which takes out one id and puts in another,
    // so the size stays at 200.
    std::set<std::string> expected;
    for (std::size_t i = 0; i < 200; ++i) expected.insert(fingerprint(i));

    // Changed before all the others (opened from an old file), the project just saved stays;
    // the oldest of the others goes.
    ASSERT_EQ(save(util::json_text(project(fingerprint(500), 1.0, 1, 1))).value("ok", false), true);
    // Project 500 has the time 1.0 and would be the oldest of all 201, but it was just saved. The
    // one to go is therefore project 0, the oldest of the rest.
    expected.erase(fingerprint(0));
    expected.insert(fingerprint(500));
    EXPECT_EQ(saved_ids(), expected);

    // The next save drops it, the oldest now.
    ASSERT_EQ(
        save(util::json_text(project(fingerprint(501), changed_at(300), 1, 1))).value("ok", false),
        true);
    // Its time of 1.0 no longer has the protection of being the newest save, so it goes now, and
    // project 1 stays although it is the oldest of the first 200.
    expected.erase(fingerprint(500));
    expected.insert(fingerprint(501));
    EXPECT_EQ(saved_ids(), expected);
    // Dropping a project removes its file as well; a list merely cut to 200 entries would leave
    // more files than that.
    EXPECT_EQ(files_in(folder()).size(), 200u);
}

// This route writes to a folder outside the program's own. The test covers how the file's name is
// chosen, what is refused, and that the file opens again with the same text.
TEST_F(Projects, SavedAsAFileWhereTheUserChoseAndOpenedAgain) {
    const TempDir dir;
    const Json p = project(fingerprint(9), 1714585200000.0, 4, 1, "Entrevista com Ana.mp3");
    const std::string text = util::json_text(p);
    // Not created here, so the first save below has to make the folder itself.
    const fs::path chosen = dir / "Projetos guardados";
    // Where to write goes in the query, because the body is the project's text itself and is
    // stored unchanged.
    const auto save_as = [&](const std::string& query, const std::string& body) {
        return json_of(client().post("/api/projeto/salvar_como?" + query, body));
    };
    const std::string in_chosen = "pasta=" + url_encode(util::path_utf8(chosen));

    // The request names only "Versão 2"; the extension is added by the service.
    const fs::path named = chosen / util::utf8_path("Versão 2.marloft");
    EXPECT_EQ(save_as(in_chosen + "&nome=" + url_encode("Versão 2"), text),
              Json({{"ok", true}, {"arquivo", util::path_utf8(named)}}));
    EXPECT_EQ(read_file(named), text);
    // Without a name in the query the file takes the audio's: "Entrevista com Ana.mp3" loses its
    // extension and gets the project's.
    const fs::path by_audio = chosen / util::utf8_path("Entrevista com Ana.marloft");
    EXPECT_EQ(save_as(in_chosen, text),
              Json({{"ok", true}, {"arquivo", util::path_utf8(by_audio)}}));
    EXPECT_EQ(read_file(by_audio), text);
    // Written where the user chose, and nowhere else.
    EXPECT_FALSE(fs::exists(folder()));

    // A file of the user's that is no project is never written over.
    write_file(chosen / "notas.marloft", "minhas notas");
    // Used for both tables of this test. In the second one `query` holds the path to open and
    // `body` stays empty.
    struct Refusal {
        std::string what, query, body, message;
    };
    // The name that climbs out is reported as "../notas.marloft", so the extension is already
    // added when the name is judged. In the last case the name is good and the text is not, which
    // shows that the document is checked as well as the target.
    const std::vector<Refusal> refusals = {
        {"over a file that is no project", in_chosen + "&nome=notas", text,
         "Projeto não salvo: já existe um arquivo com esse nome que não é um projeto do Marloft: "
         "\"" +
             util::path_utf8(chosen / "notas.marloft") + "\". Escolha outro nome."},
        {"a name that climbs out of the folder", in_chosen + "&nome=..%2Fnotas", text,
         "Projeto não salvo: nome de arquivo inválido: \"../notas.marloft\""},
        {"a text that is no project", in_chosen + "&nome=outro", "{\"versao\": 1}",
         "Projeto não salvo: falta a identidade do arquivo de áudio (\"arquivo\")."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(save_as(r.query, r.body), Json({{"error", r.message}, {"kind", "failure"}}));
    }
    EXPECT_EQ(read_file(chosen / "notas.marloft"), "minhas notas");
    // The list has no "outro.marloft": a text that is refused does not even leave an empty file
    // behind.
    EXPECT_EQ(
        files_in(chosen),
        std::set<std::string>({"Versão 2.marloft", "Entrevista com Ana.marloft", "notas.marloft"}));

    const auto open = [](const Json& body) {
        return client().post("/api/projeto/abrir", util::json_text(body));
    };
    const HttpReply opened = open({{"arquivo", util::path_utf8(named)}});
    // Compared as text, because the project must come through opening as it was written. Both last
    // fields are null here: no recording lies beside the file, and there is nothing to explain
    // about it.
    EXPECT_EQ(opened.body, "{\"arquivo\": " + util::json_text(Json(util::path_utf8(named))) +
                               ", \"projeto\": " + text + ", \"audio\": null, \"motivo\": null}");
    EXPECT_EQ(json_of(opened)["projeto"], p);
    // A file that is not JSON fails at byte 0, as "minhas notas" does on its first letter. A
    // folder, a missing file and an empty path each get a message of their own rather than a parse
    // error.
    const std::vector<Refusal> not_opened = {
        {"a file that is no project", util::path_utf8(chosen / "notas.marloft"), "",
         "Projeto não aberto: \"" + util::path_utf8(chosen / "notas.marloft") +
             "\" não é um projeto do Marloft: o documento não é um JSON válido (byte 0)."},
        {"a recording", util::path_utf8(route_service().speech), "",
         "Projeto não aberto: \"" + util::path_utf8(route_service().speech) +
             "\" não é um projeto do Marloft: o documento não é um JSON válido (byte 0)."},
        {"a folder", util::path_utf8(chosen), "",
         "Projeto não aberto: \"" + util::path_utf8(chosen) +
             "\" é uma pasta; escolha um arquivo de projeto."},
        {"nothing there", util::path_utf8(chosen / "sumiu.marloft"), "",
         "Projeto não aberto: não foi possível usar \"" +
             util::path_utf8(chosen / "sumiu.marloft") +
             "\": o arquivo ou a pasta não existe. Confira o caminho."},
        {"no file named", "", "", "Projeto não aberto: escolha um arquivo de projeto."},
    };
    for (const auto& r : not_opened) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(json_of(open({{"arquivo", r.query}})),
                  Json({{"error", r.message}, {"kind", "failure"}}));
    }
}

// The page's fingerprint of a recording: SHA-256 of its size, its first MiB and its last MiB.
std::string page_fingerprint(const std::string& bytes) {
    // Both ends are hashed instead of the whole content, so a long recording need not be read in
    // full.
    const std::size_t mib = 1 << 20;
    // The size comes first, in decimal digits and a line break, so recordings with equal ends but
    // different lengths still differ.
    std::string hashed = std::to_string(bytes.size()) + "\n" + bytes.substr(0, mib);
    // The tail never starts before the end of the head, so no byte is hashed twice. For 1.5 MiB
    // the larger of 1 and 0.5 is 1, and the tail is the last half MiB; for 3 MiB it starts at 2.
    // Up to 1 MiB there is no tail.
    if (bytes.size() > mib) hashed += bytes.substr(std::max(mib, bytes.size() - mib));
    return util::sha256_hex(hashed);
}

// `caminho` is JSON so that a case can store null for a project whose path is not known.
Json project_of(const std::string& print, const std::string& name, const Json& caminho) {
    Json p = project(print, 1714585200000.0, 3, 1, name);
    p["arquivo"]["caminho"] = caminho;
    return p;
}

Json audio_of(const std::string& id) {
    return json_of(client().post("/api/projeto/audio?id=" + url_encode(id), ""));
}

// The service must hash the file found at the saved path and compare it with the project's
// fingerprint before lending it. The first half follows a recording that matches, the second gives
// paths where the content is something else or cannot be read.
TEST_F(Projects, ASavedProjectsAudioIsLentOnlyWhenItIsThatVeryRecording) {
    const TempDir dir;
    const std::string bytes = read_file(route_service().speech);
    const std::string name = "Aula de sábado.wav";
    // The accented name goes through the UTF-8 conversion, since a plain narrow string would be
    // read in the local code page on Windows.
    const fs::path audio = dir.path() / util::utf8_path(name);
    write_file(audio, bytes);
    // Has to agree with the fingerprint that the service computes, otherwise nothing would be lent
    // below.
    const std::string print = page_fingerprint(bytes);

    ASSERT_EQ(save(util::json_text(project_of(print, name, util::path_utf8(audio))))["ok"], true);
    const Json found = audio_of(print);
    ASSERT_TRUE(found["audio"].is_object()) << found.dump();
    EXPECT_EQ(found["audio"]["nome"], name);
    // The reply gives the resolved path, so the expected one is resolved too; a temporary folder
    // may be reached through a symbolic link.
    EXPECT_EQ(found["audio"]["caminho"], util::path_utf8(fs::canonical(audio)));
    EXPECT_EQ(found["motivo"], nullptr);
    // Lent as the window lends a file named on the command line, with its own time of change.
    const HttpReply lent =
        client().get("/api/arquivo/" + found["audio"]["token"].get<std::string>());
    EXPECT_EQ(lent.status, 200);
    EXPECT_EQ(lent.body, bytes);
    // The header carries whole milliseconds, so the fraction is cut off before comparing.
    EXPECT_EQ(lent.header("X-Modificado"),
              std::to_string(static_cast<long long>(*web_server::modified_ms(audio))));

    // A file handed over is known again by its name, size and time of change, and only so.
    const fs::path other = dir / "outra.wav";
    write_file(other, read_file(route_service().silence));
    const auto path_of = [](const Json& body) {
        return json_of(post_json("/api/arquivo/caminho", util::json_text(body)))["caminho"];
    };
    const double modified = *web_server::modified_ms(audio);
    // Works only because the recording was lent above: the service knows the paths of files it
    // handed over, and this request finds one of them again.
    EXPECT_EQ(path_of({{"nome", name}, {"tamanho", bytes.size()}, {"modificado", modified}}),
              util::path_utf8(fs::canonical(audio)));
    // All three details are true of this file, but it was never lent, so its path is not told.
    EXPECT_EQ(path_of({{"nome", "outra.wav"},
                       {"tamanho", fs::file_size(other)},
                       {"modificado", *web_server::modified_ms(other)}}),
              nullptr);
    // One byte more in size, or in the next check a time 1e6 ms (about 17 minutes) earlier, is
    // enough for no match. The name alone is not enough either.
    EXPECT_EQ(path_of({{"nome", name}, {"tamanho", bytes.size() + 1}, {"modificado", modified}}),
              nullptr);
    EXPECT_EQ(path_of({{"nome", name}, {"tamanho", bytes.size()}, {"modificado", modified - 1e6}}),
              nullptr);
    EXPECT_EQ(path_of({{"nome", name}}), nullptr);

    // Nothing is lent where the content is not the project's, whatever the project names.
    std::string changed = bytes;
    // Flips one bit of the last byte. The size stays the same and the last byte is always part of
    // what is hashed, so only the fingerprint can tell this copy from the original.
    changed.back() ^= 1;
    write_file(dir / "mudou.wav", changed);
    struct Case {
        const char* what;
        Json caminho;
        Json motivo;
    };
    const auto gone = dir / "sumiu.wav";
    const auto differs = [](const fs::path& p) {
        return Json("O arquivo em " + util::path_utf8(p) +
                    " não é mais o mesmo que foi editado: ele mudou ou foi trocado.");
    };
    // Each reason fits what was found: other content, no file, or something that cannot be read. A
    // project without a path has no reason at all, since no place was looked at.
    std::vector<Case> cases = {
        {"another recording at the path", util::path_utf8(other), differs(other)},
        {"the recording changed since", util::path_utf8(dir / "mudou.wav"),
         differs(dir / "mudou.wav")},
        {"nothing there any more", util::path_utf8(gone),
         "O arquivo " + name + " não está mais em " + util::path_utf8(gone) + "."},
        {"a folder", util::path_utf8(dir.path()),
         "Não foi possível ler o arquivo em " + util::path_utf8(dir.path()) + "."},
        {"no path saved (a browser's project)", nullptr, nullptr},
    };
#ifndef _WIN32
    cases.push_back({"a file of the system's", "/etc/passwd", differs("/etc/passwd")});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All the cases share one fingerprint, so each save replaces the project of the case
        // before.
        ASSERT_EQ(save(util::json_text(project_of(print, name, c.caminho)))["ok"], true);
        // Comparing the whole reply also makes sure that no token slips out beside the reason.
        EXPECT_EQ(audio_of(print), Json({{"audio", nullptr}, {"motivo", c.motivo}}));
    }
    EXPECT_EQ(audio_of(fingerprint(77)),
              Json({{"error", "Nenhum projeto salvo com esse id. Ele pode ter sido apagado."},
                    {"kind", "failure"}}));
    // Only the start is compared; the full rule for ids is checked with the refusals above.
    EXPECT_EQ(audio_of("../x")["error"].get<std::string>().rfind("Id de projeto inválido", 0), 0u);
}

// Opening a project file looks for the recording at the saved path, then in the folder of the
// project file. Each step below removes one of these possibilities.
TEST_F(Projects, AnOpenedProjectFileFindsItsAudioAtItsPathElseBesideIt) {
    const TempDir dir;
    const std::string bytes = read_file(route_service().speech);
    const std::string print = page_fingerprint(bytes);
    const std::string name = "Entrevista.wav";
    fs::create_directories(dir / "levado" / "sub");
    write_file(dir / "levado" / name, bytes);
    const auto open = [](const fs::path& file) {
        return json_of(client().post("/api/projeto/abrir",
                                     util::json_text(Json{{"arquivo", util::path_utf8(file)}})));
    };
    // Writes straight to the disk and not through the save routes, so any path or name can be put
    // in the file.
    const auto write_project = [&](const fs::path& file, const std::string& audio_name,
                                   const Json& caminho) {
        write_file(file, util::json_text(project_of(print, audio_name, caminho)));
    };
    // Taken to another machine: the path saved leads nowhere, the recording lies beside it.
    const fs::path elsewhere = "/home/ana/Entrevista.wav";
    write_project(dir / "levado" / "Entrevista.marloft", name, util::path_utf8(elsewhere));
    Json r = open(dir / "levado" / "Entrevista.marloft");
    ASSERT_TRUE(r["audio"].is_object()) << r.dump();
    // The project's path does not lead here, so this can only have been found by the audio's name
    // beside the project file.
    EXPECT_EQ(r["audio"]["caminho"], util::path_utf8(fs::canonical(dir / "levado" / name)));
    EXPECT_EQ(r["motivo"], nullptr);
    // The saved path first, when it still has the recording.
    write_project(dir / "levado" / "sub" / "p.marloft", name,
                  util::path_utf8(dir / "levado" / name));
    // The folder "sub" holds no recording, so only the saved path can have led to this one.
    EXPECT_EQ(open(dir / "levado" / "sub" / "p.marloft")["audio"]["caminho"],
              util::path_utf8(fs::canonical(dir / "levado" / name)));
    // A name that climbs out of the project's folder is no place to look.
    write_project(dir / "levado" / "sub" / "q.marloft", "../" + name, nullptr);
    // The climbing name does lead to the right recording, one folder up. Null therefore shows that
    // the name was refused, not that nothing was found.
    EXPECT_EQ(open(dir / "levado" / "sub" / "q.marloft")["audio"], nullptr);
    // Nowhere: the page asks the user, after saying why.
    write_project(dir / "sozinho.marloft", name, util::path_utf8(elsewhere));
    // The project is still opened in full; only its audio is missing. The reason speaks of the
    // saved path, not of the folder searched after it.
    EXPECT_EQ(open(dir / "sozinho.marloft"),
              (Json{{"arquivo", util::path_utf8(dir / "sozinho.marloft")},
                    {"projeto", project_of(print, name, util::path_utf8(elsewhere))},
                    {"audio", nullptr},
                    {"motivo", "O arquivo " + name + " não está mais em " +
                                   util::path_utf8(elsewhere) + "."}}));
}

TEST_F(Projects, SavedAsTheFileTheWindowsDialogChose) {
    const TempDir dir;
    const std::string text = util::json_text(project(fingerprint(5), 1714585200000.0));
    // A dialog gives one whole path, so this form of the request has "arquivo" in place of a
    // folder and a name.
    const auto save_as = [&](const std::string& arquivo) {
        return json_of(
            client().post("/api/projeto/salvar_como?arquivo=" + url_encode(arquivo), text));
    };
    // A path without the extension gets it added, and the reply gives the path really written.
    EXPECT_EQ(save_as(util::path_utf8(dir / "versão")),
              Json({{"ok", true}, {"arquivo", util::path_utf8(dir / "versão.marloft")}}));
    EXPECT_EQ(read_file(dir / "versão.marloft"), text);
    // The extension is recognised in capitals too; otherwise the file would end up as
    // "b.MARLOFT.marloft".
    EXPECT_EQ(save_as(util::path_utf8(dir / "b.MARLOFT"))["arquivo"],
              util::path_utf8(dir / "b.MARLOFT"));
    EXPECT_EQ(
        save_as("relativo.marloft"),
        Json({{"error", "Projeto não salvo: o arquivo do projeto deve ter o caminho completo."},
              {"kind", "failure"}}));
    // A relative path would be taken from the server's working folder, so that is where a stray
    // file would show.
    EXPECT_FALSE(fs::exists("relativo.marloft"));

    // Without a window there is no dialog to show; with one, its answer comes back as it is.
    const auto choose = [](const std::string& query) {
        return json_of(client().post("/api/projeto/escolher?" + query, ""));
    };
    // The callbacks belong to the whole process, so they are cleared before the case without a
    // window.
    web_server::set_shell_callbacks({});
    // Null says that there was no dialog, which differs from the empty string below, the answer of
    // a dialog that gave no file.
    EXPECT_EQ(choose("modo=salvar&nome=a.marloft"), Json({{"arquivo", nullptr}}));
    std::vector<std::pair<bool, std::string>> asked;
    web_server::ShellCallbacks shell;
    // The callback holds a reference to the local list, so it must not stay registered after this
    // test; the reset near the end sees to that.
    shell.choose_project_file = [&asked](bool save, const std::string& name) {
        asked.emplace_back(save, name);
        return std::optional<std::string>(save ? "/x/a.marloft" : "");
    };
    web_server::set_shell_callbacks(std::move(shell));
    EXPECT_EQ(choose("modo=salvar&nome=" + url_encode("Aula de sábado.marloft")),
              Json({{"arquivo", "/x/a.marloft"}}));
    EXPECT_EQ(choose("modo=abrir"), Json({{"arquivo", ""}}));
    // An unknown mode is refused before the dialog is asked, which is why the record below has two
    // entries and not three.
    EXPECT_EQ(choose("modo=apagar"),
              Json({{"error", "Escolha de projeto: o modo deve ser \"salvar\" ou \"abrir\"."},
                    {"kind", "failure"}}));
    web_server::set_shell_callbacks({});
    // Saving passes on the proposed name with its accents decoded; opening passes an empty one.
    EXPECT_EQ(asked, (std::vector<std::pair<bool, std::string>>{{true, "Aula de sábado.marloft"},
                                                                {false, ""}}));
}

}  // namespace
}  // namespace marloft::testing
