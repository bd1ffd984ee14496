// The project's envelope: what a list shows of a project, read from its text, and every refusal
// with its exact message, one case a row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "project/project_format.h"
#include "support/expect_throw.h"
#include "util/json_text.h"

namespace marloft::project {
namespace {

using util::Json;

// Sixteen characters, the shortest a fingerprint may be, so each test that accepts this project
// also covers the lower end of the 16 to 64 range.
constexpr const char* kFingerprint = "3f2a9c0d5e7b8a1c";

// A project that read_project accepts whole, built anew on each call so that a test may spoil its
// own copy. The four clips are chosen for the count of names: "Abertura" and "Fim" are names, a
// space with a no-break space is not, and t4 has no name member, which gives 4 clips and 2 named.
// Null captions and an empty history are valid here, so a refusal in the table below comes from
// the one change its row makes.
Json valid_project() {
    return {
        {"versao", 1},
        {"arquivo",
         {{"nome", "Entrevista.mp3"},
          {"tamanho", 48213344},
          {"modificado", 1714500000000},
          {"impressao", kFingerprint},
          {"caminho", "/home/ana/Entrevista.mp3"},
          {"duracao", 3600.5}}},
        {"cfg", {{"mode", "silence"}, {"min_pause", 0.5}}},
        {"trechos", Json::array({{{"id", "t1"}, {"inicio", 0}, {"fim", 2.5}, {"nome", "Abertura"}},
                                 {{"id", "t2"}, {"inicio", 3}, {"fim", 5}, {"nome", " \u00a0"}},
                                 {{"id", "t3"}, {"inicio", 6}, {"fim", 7}, {"nome", "Fim"}},
                                 {{"id", "t4"}, {"inicio", 8}, {"fim", 9}}})},
        {"exportacao", {{"formato", "mp3"}}},
        {"legendas", nullptr},
        {"historico", Json::array()},
        {"alterado", 1714585200000}};
}

// The project goes through json_text first because the reader takes text, not a parsed value. Each
// expected number is the literal in valid_project, so changing that project means changing these
// lines too.
TEST(ProjectFormat, ReadsTheEnvelope) {
    const Summary s = read_project(util::json_text(valid_project()));
    EXPECT_EQ(s.fingerprint, kFingerprint);
    EXPECT_EQ(s.name, "Entrevista.mp3");
    EXPECT_EQ(s.path, "/home/ana/Entrevista.mp3");
    EXPECT_EQ(s.size, 48213344u);
    EXPECT_EQ(s.modified, 1714500000000.0);
    EXPECT_EQ(s.duration, 3600.5);
    // Clips count whether or not they have a name, so this is the length of the list and not the
    // number of names below.
    EXPECT_EQ(s.clips, 4u);
    EXPECT_EQ(s.named, 2u);  // a name of white space alone is no name
    EXPECT_EQ(s.changed, 1714585200000.0);
}

TEST(ProjectFormat, ReadsMembersAsThePageWouldReadThemBack) {
    // Escaped member names mean what they decode to; a member given twice counts as its last
    // value; members it does not know are kept without a look; caminho and duracao may be null.
    const std::string text =
        R"({"vers\u0061o": 1, "extra": {"trechos": 5}, "arquivo": {"nome": "x", "tamanho": 0,)"
        R"( "modificado": 0, "impressao": "aaaaaaaaaaaaaaaa", "caminho": null, "duracao": null},)"
        R"( "trechos": [{"nome": "a"}], "trechos": [{"n\u006fme": "b"}, {"nome": "\u0063"}, {}],)"
        R"( "alterado": 5})";
    // The text also leaves out cfg, exportacao, legendas and historico, and has a size and a
    // modification time of zero. All of that must be accepted, since read_project throws on a
    // refusal and would fail the test here.
    const Summary s = read_project(text);
    // Three comes from the second "trechos" alone. Counting the first would give 1, adding both
    // would give 4, and the number 5 under "extra" is not the project's list at all.
    EXPECT_EQ(s.clips, 3u);
    // "b" and "c" count, though one has an escaped member name and the other an escaped value; the
    // empty object adds a clip but no name.
    EXPECT_EQ(s.named, 2u);
    EXPECT_FALSE(s.path);
    EXPECT_FALSE(s.duration);
}

TEST(ProjectFormat, RefusesWhatIsNoProjectOfThisVersion) {
    struct Case {
        std::string what;
        // A function and not a finished text, so that a document, the one of 16 MiB included, is
        // built only when its row runs.
        std::function<std::string()> text;
        std::string message;
    };
    // Makes a row's text from a fresh valid project with one change applied. The inner lambda
    // copies the change, because it runs long after the reference passed in here has ended.
    const auto with = [](const std::function<void(Json&)>& change) {
        return [change] {
            Json p = valid_project();
            change(p);
            return util::json_text(p);
        };
    };
    // For documents given letter by letter, such as broken JSON or bad UTF-8, which cannot be made
    // by changing a valid project.
    const auto text = [](std::string t) { return [t] { return t; }; };
    // Shared by four rows: a missing fingerprint and a malformed one get the same message.
    // "../../../../etc/passwd" has 22 characters, a permitted length, so its dots and slashes are
    // what refuse it; "CON" and the 65 letters fail on length.
    const std::string fingerprint_rule =
        "a impressão digital do arquivo de áudio (\"arquivo.impressao\") deve ter de 16 a 64 "
        "letras sem acento, algarismos, \"-\" ou \"_\".";
    // Limits are tested just past their edge: the first text is 16 MiB of letters plus 22 bytes
    // around them. Byte positions count from zero: in {"versao": 1,} the closing brace is byte 13,
    // and the lone \xC3 is byte 12. Clips are numbered from one, so a bad element at index 2 is
    // "trecho 3". The row of version 2 also holds a bad "trechos" and still expects the version
    // message, so the version must be judged before the rest.
    const std::vector<Case> cases = {
        {"larger than 16 MiB",
         [] { return "{\"versao\": 1, \"x\": \"" + std::string(16 << 20, 'a') + "\"}"; },
         "o documento tem mais de 16 MiB."},
        {"nested deeper than 64 levels",
         [] {
             // The object around the list is a level too: 64 brackets inside it make 65, one more
             // than allowed.
             return "{\"versao\": 1, \"cfg\": " + std::string(64, '[') + std::string(64, ']') + "}";
         },
         "o documento tem mais de 64 níveis de aninhamento."},
        {"not JSON", text("{\"versao\": 1,}"), "o documento não é um JSON válido (byte 13)."},
        {"not UTF-8", text("{\"versao\": \"\xC3\"}"), "o documento não é UTF-8 válido (byte 12)."},
        {"a byte order mark", text("\xEF\xBB\xBF{}"),
         "o documento começa com uma marca de ordem de bytes (BOM); grave-o sem ela."},
        {"a list", text("[{\"versao\": 1}]"), "o documento não é um objeto JSON."},
        {"a text", text("\"versao\""), "o documento não é um objeto JSON."},
        {"null", text("null"), "o documento não é um objeto JSON."},
        {"no version", with([](Json& p) { p.erase("versao"); }),
         "falta a versão do formato (\"versao\")."},
        {"a newer version, whatever else it holds",
         text(R"({"versao": 2, "trechos": "outra coisa"})"),
         "o formato é da versão 2, mais nova que a que este programa lê (1). Atualize o Marloft."},
        {"version 0", with([](Json& p) { p["versao"] = 0; }),
         "a versão do formato (\"versao\") não é conhecida: 0."},
        {"version as text", with([](Json& p) { p["versao"] = "1"; }),
         "a versão do formato (\"versao\") não é conhecida: \"1\"."},
        {"version 1.5", with([](Json& p) { p["versao"] = 1.5; }),
         "a versão do formato (\"versao\") não é conhecida: 1.5."},
        {"no identity", with([](Json& p) { p.erase("arquivo"); }),
         "falta a identidade do arquivo de áudio (\"arquivo\")."},
        {"an identity that is a list", with([](Json& p) { p["arquivo"] = Json::array(); }),
         "a identidade do arquivo de áudio (\"arquivo\") não é um objeto."},
        {"no name", with([](Json& p) { p["arquivo"]["nome"] = "  "; }),
         "falta o nome do arquivo de áudio (\"arquivo.nome\")."},
        {"a size with a fraction", with([](Json& p) { p["arquivo"]["tamanho"] = 1.5; }),
         "o tamanho do arquivo de áudio (\"arquivo.tamanho\") não é um número inteiro de bytes."},
        {"a negative size", with([](Json& p) { p["arquivo"]["tamanho"] = -1; }),
         "o tamanho do arquivo de áudio (\"arquivo.tamanho\") não é um número inteiro de bytes."},
        {"no modification time", with([](Json& p) { p["arquivo"].erase("modificado"); }),
         "a data de modificação do arquivo de áudio (\"arquivo.modificado\", em milissegundos "
         "desde 1970) não é um número."},
        {"no fingerprint", with([](Json& p) { p["arquivo"].erase("impressao"); }),
         fingerprint_rule},
        {"a fingerprint that climbs out of the folder",
         with([](Json& p) { p["arquivo"]["impressao"] = "../../../../etc/passwd"; }),
         fingerprint_rule},
        {"a fingerprint too short for a file name (a device name on Windows)",
         with([](Json& p) { p["arquivo"]["impressao"] = "CON"; }), fingerprint_rule},
        {"a fingerprint of 65 characters",
         with([](Json& p) { p["arquivo"]["impressao"] = std::string(65, 'a'); }), fingerprint_rule},
        {"a path that is a number", with([](Json& p) { p["arquivo"]["caminho"] = 3; }),
         "o caminho do arquivo de áudio (\"arquivo.caminho\") não é um texto."},
        {"a negative duration", with([](Json& p) { p["arquivo"]["duracao"] = -2; }),
         "a duração do áudio (\"arquivo.duracao\") não é um número de segundos."},
        {"no clips", with([](Json& p) { p.erase("trechos"); }),
         "falta a lista de trechos (\"trechos\")."},
        {"clips that are an object", with([](Json& p) { p["trechos"] = Json::object(); }),
         "os trechos (\"trechos\") não são uma lista."},
        {"a clip that is a number", with([](Json& p) { p["trechos"][2] = 7; }),
         "o trecho 3 não é um objeto."},
        {"20,001 clips", with([](Json& p) {
             p["trechos"] = Json::array();
             // Empty objects are valid clips, as the test above shows, so only their number can
             // cause the refusal.
             for (int i = 0; i < 20001; ++i) p["trechos"].push_back(Json::object());
         }),
         "são 20001 trechos, e o limite é 20000."},
        {"cues that are text", with([](Json& p) { p["legendas"] = "x"; }),
         "as legendas (\"legendas\") não são uma lista."},
        {"101 undo steps", with([](Json& p) {
             p["historico"] = Json::array();
             // One step past the limit of 100.
             for (int i = 0; i < 101; ++i) p["historico"].push_back(i);
         }),
         "o histórico tem 101 passos, e o limite é 100."},
        {"settings that are a list", with([](Json& p) { p["cfg"] = Json::array(); }),
         "as configurações do corte (\"cfg\") não são um objeto."},
        {"export settings that are text", with([](Json& p) { p["exportacao"] = "mp3"; }),
         "as configurações da exportação (\"exportacao\") não são um objeto."},
        {"no time of the last change", with([](Json& p) { p.erase("alterado"); }),
         "falta a hora da última alteração (\"alterado\", em milissegundos desde 1970)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole message is part of the expectation, so rewording one in the reader means
        // changing its row here.
        EXPECT_THROW_MSG(read_project(c.text()), Refused, c.message);
    }
}

// The same rule as for "arquivo.impressao", asked directly of an id: 16 and 64 characters pass,
// and so do "-" and "_".
TEST(ProjectFormat, IdsAreTokensOfAFingerprintsLength) {
    EXPECT_TRUE(valid_project_id(kFingerprint));
    EXPECT_TRUE(valid_project_id(std::string(64, 'Z')));
    EXPECT_TRUE(valid_project_id("a-b_c-d_e-f_g-h_"));
    // The first three fail on length. Those with a slash, a dot or a backslash have 16 characters,
    // so only that one character can refuse them. The last takes two bytes a letter in UTF-8,
    // which keeps it within 16 to 64 bytes: it must fail for its accented letters.
    const std::vector<std::string> refused = {"",
                                              "abc",
                                              std::string(65, 'a'),
                                              "aaaaaaaaaaaaaaa/",
                                              "aaaaaaaa.aaaaaaa",
                                              "aaaaaaaaaaaaaaa\\",
                                              "ççççççççççççççç"};
    for (const std::string& id : refused) EXPECT_FALSE(valid_project_id(id)) << id;
}

}  // namespace
}  // namespace marloft::project
