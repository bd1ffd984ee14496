// POST /api/existentes over real HTTP: which files an export of the same body would write that
// are already in its folder (separate files, the joined file, the SRT), without writing anything,
// and the export's own answer to a body it cannot use.
#include <gtest/gtest.h>

#include "http/route_service.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace marloft::testing {
namespace {

using util::Json;
namespace fs = std::filesystem;

Json existentes(const Json& body) {
    return json_of(post_json("/api/existentes", util::json_text(body)));
}

std::vector<std::string> names_of(const Json& reply) {
    EXPECT_TRUE(reply.contains("existentes")) << util::json_text(reply);
    return reply.value("existentes", std::vector<std::string>{});
}

class Existentes : public ::testing::Test {
  protected:
    void SetUp() override {
        route_service();
        set_legacy_key(std::nullopt);
    }
};

TEST_F(Existentes, NamesTheFilesTheExportWouldReplaceInItsOrder) {
    const std::string token = transcribed_session("Entrevista.wav");
    const TempDir dir;
    const fs::path folder = dir / "saida";
    const Json base = {{"token", token}, {"pasta", folder.string()}};

    // No folder yet: nothing exists, and the folder is not made.
    EXPECT_TRUE(names_of(existentes(base)).empty());
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    for (const char* name : {"trecho_003.mp3", "trecho_001.wav", "outro.mp3", "trecho_unido.mp3",
                             "Entrevista.srt", "abertura.mp3", "final.wav"})
        write_file(folder / name, "antigo");
    struct Case {
        std::string what;
        Json extra;  // members added to the body
        std::vector<std::string> names;
    };
    const Json first_two = Json::array(
        {{{"start", 0.0}, {"end", 3.0}, {"nome", " abertura "}}, {{"start", 4.0}, {"end", 6.5}}});
    const std::vector<Case> cases = {
        {"every clip", Json::object(), {"trecho_003.mp3"}},
        {"as WAV", {{"config", {{"format", "wav"}}}}, {"trecho_001.wav"}},
        {"with the SRT", {{"config", {{"srt", true}}}}, {"trecho_003.mp3", "Entrevista.srt"}},
        {"named items", {{"items", first_two}}, {"abertura.mp3"}},
        {"another prefix", {{"config", {{"prefix", "parte"}}}}, {}},
        {"joined", {{"join", true}}, {"trecho_unido.mp3"}},
        {"joined, named, with the SRT",
         {{"join", true}, {"joinName", "final"}, {"config", {{"format", "wav"}, {"srt", true}}}},
         {"final.wav", "Entrevista.srt"}},
    };
    for (const auto& c : cases) {
        Json body = base;
        for (const auto& [key, value] : c.extra.items()) body[key] = value;
        EXPECT_EQ(names_of(existentes(body)), c.names) << c.what;
    }
    // Nothing was written: the old files are as they were, and no new one appeared.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(read_file(entry.path()), "antigo") << entry.path();
    }
    EXPECT_EQ(files, 7u);

    // After the export, every file it wrote is one that exists, named as it named them.
    Json with_srt = base;
    with_srt["config"] = {{"srt", true}};
    const Json exported = json_of(post_json("/api/exportar", util::json_text(with_srt)));
    ASSERT_EQ(exported.value("total", 0), 3) << util::json_text(exported);
    EXPECT_EQ(names_of(existentes(with_srt)),
              (std::vector<std::string>{"trecho_001.mp3", "trecho_002.mp3", "trecho_003.mp3",
                                        "Entrevista.srt"}));
}

TEST_F(Existentes, TheSrtIsNamedOnlyWhenTheSessionHasText) {
    const std::string token = three_clip_session("Entrevista.wav");
    const TempDir dir;
    write_file(dir / "Entrevista.srt", "antigo");
    write_file(dir / "trecho_002.mp3", "antigo");
    // A name given twice is written twice, and listed once.
    const Json items = Json::array(
        {{{"start", 0.0}, {"end", 3.0}, {"nome", "trecho_002"}}, {{"start", 4.0}, {"end", 6.5}}});
    EXPECT_EQ(names_of(existentes(
                  {{"token", token}, {"pasta", dir.path().string()}, {"config", {{"srt", true}}}})),
              std::vector<std::string>{"trecho_002.mp3"});
    EXPECT_EQ(
        names_of(existentes({{"token", token}, {"pasta", dir.path().string()}, {"items", items}})),
        std::vector<std::string>{"trecho_002.mp3"});
}

TEST_F(Existentes, ABadBodyGetsTheExportsOwnReply) {
    const std::string token = three_clip_session();
    const TempDir dir;
    write_file(dir / "arquivo.txt", "x");
    const std::string pasta = util::json_text(dir.path().string());
    const std::string start = R"({"token": ")" + token + R"(", "pasta": )" + pasta;
    const std::vector<std::string> bodies = {
        "[]",
        "{",
        R"({"token": "0123456789abcdef0123456789abcdef"})",
        R"({"pasta": "/tmp"})",
        start + R"(, "config": {"fade": null}})",
        start + R"(, "config": {"format": 5}})",
        start + R"(, "config": {"prefix": "a/b"}})",
        start + R"(, "items": 5})",
        start + R"(, "items": [{"start": "x", "end": 1}]})",
        start + R"(, "items": [{"start": 50, "end": 60}]})",
        start + R"(, "items": [{"start": 0, "end": 3, "nome": "a/b"}]})",
        start + R"(, "join": true, "joinName": "a\\b"})",
        R"({"token": ")" + token + R"(", "pasta": 5})",
        R"({"token": ")" + token + R"(", "pasta": )" +
            util::json_text((dir / "arquivo.txt").string()) + "}",
        R"({"token": ")" + token + R"(", "pasta": )" +
            util::json_text((dir / "arquivo.txt" / "sub").string()) + "}",
    };
    for (const auto& body : bodies) {
        const Json reply = json_of(post_json("/api/existentes", body));
        EXPECT_TRUE(reply.contains("error")) << body << ": " << util::json_text(reply);
        EXPECT_EQ(reply, json_of(post_json("/api/exportar", body))) << body;
    }
    // None of them wrote a file.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace marloft::testing
