// The service's own routes against a real client on loopback: the route table, static files
// from a page folder made for the test, the unmatched POST, other methods, and the error log
// with its route.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/utf8_path.h"
#include "web_server/error_log.h"
#include "web_server/server.h"
#include "web_server/service_folders.h"

namespace marloft::web_server {
namespace {

namespace fs = std::filesystem;
using marloft::testing::HttpClient;
using marloft::testing::HttpReply;
using marloft::testing::read_file;
using marloft::testing::write_file;
using namespace std::chrono_literals;

constexpr auto kPromptly = 5000ms;
const std::string kIndex = "<!doctype html><title>Início</title>\n";
const std::string kShadow = "a page file that a route must not be mistaken for";
const std::string kUnmatched = "{\"error\": \"rota não encontrada\"}";

std::string all_byte_values() {
    std::string bytes;
    for (int round = 0; round < 300; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// root/                     (reached through a link, so that ROOT has to be resolved)
//   secret.txt              outside the page folder
//   www/ index.html app.js style.css icon.svg font.woff2 logo.png notes.txt README
//        sub/inner.js sub/empty/ api/... shadow files
//        link_in.js -> app.js, dir_link -> sub, link_out -> ../secret.txt, up -> ..
struct Service {
    testing::TempDir temp;
    // Beyond ASCII, as a user's folder often is: every path the service makes from it must keep it.
    fs::path real_root = temp.path() / util::utf8_path("raiz_ção_音");
    fs::path root_link = temp / "root_link";
    bool links = true;  // false where the system makes no symbolic link (Wine)
    int port = 0;

    Service() {
        const fs::path www = real_root / "www";
        fs::create_directories(www / "sub" / "empty");
        fs::create_directories(www / "api" / "groq");
        fs::create_directories(www / "api" / "preview" / "tok");
        write_file(real_root / "secret.txt", "secret");
        write_file(www / "index.html", kIndex);
        write_file(www / "app.js", "console.log('app');\n");
        write_file(www / "style.css", "body{}\n");
        write_file(www / "icon.svg", "<svg/>\n");
        write_file(www / "font.woff2", "wOF2");
        write_file(www / "logo.png", all_byte_values());
        write_file(www / "notes.txt", "notes");
        write_file(www / "README", "readme");
        write_file(www / "sub" / "inner.js", "inner();\n");
        write_file(www / "api" / "processar", kShadow);
        write_file(www / "api" / "erros_srv", kShadow);
        write_file(www / "api" / "groq" / "status", kShadow);
        write_file(www / "api" / "preview" / "tok" / "0", kShadow);
        try {
            fs::create_symlink("app.js", www / "link_in.js");
            fs::create_directory_symlink("sub", www / "dir_link");
            fs::create_symlink("../secret.txt", www / "link_out");
            fs::create_directory_symlink("..", www / "up");
            fs::create_directory_symlink(real_root, root_link);
        } catch (const fs::filesystem_error& e) {
            // Wine has no CreateSymbolicLinkW; Linux and Windows both make these links.
            if (e.code() != std::errc::function_not_supported) throw;
            links = false;
        }
        port = testing::start_test_server(links ? root_link : real_root);
    }
};

const Service& service() {
    static const Service* s = new Service;  // serves until the process ends
    return *s;
}

HttpClient client() {
    return HttpClient(service().port, kPromptly);
}

void expect_not_found_page(const HttpReply& reply, const std::string& what) {
    EXPECT_EQ(reply.status, 404) << what;
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << what;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size())) << what;
}

TEST(Service, FoldersAreTheResolvedRoot) {
    if (!service().links) GTEST_SKIP() << "Wine makes no symbolic links";
    const fs::path resolved = fs::canonical(service().real_root);
    EXPECT_EQ(ROOT(), resolved);
    EXPECT_EQ(WWW(), resolved / "www");
    EXPECT_EQ(INDEX(), resolved / "www" / "index.html");
}

TEST(StaticFiles, ServesFilesInsideThePageFolderOnly) {
    struct Case {
        std::string target;
        std::string type;  // empty: the 404 page
        std::string body;
    };
    const std::string html = "text/html; charset=utf-8", js = "application/javascript",
                      bytes = "application/octet-stream";
    const std::vector<Case> cases = {
        {"/", html, kIndex},
        {"/index.html", html, kIndex},
        {"/index.html?v=2", html, kIndex},
        {"/index.html#top", html, kIndex},
        {"/app.js", js, "console.log('app');\n"},
        {"//app.js", js, "console.log('app');\n"},
        {"/style.css", "text/css", "body{}\n"},
        {"/icon.svg", "image/svg+xml", "<svg/>\n"},
        {"/font.woff2", "font/woff2", "wOF2"},
        {"/notes.txt", bytes, "notes"},
        {"/README", bytes, "readme"},
        {"/sub/inner.js", js, "inner();\n"},
        {"/sub/../app.js", js, "console.log('app');\n"},
        {"/link_in.js", js, "console.log('app');\n"},
        {"/dir_link/inner.js", js, "inner();\n"},
        {"/%69ndex.html", "", ""},  // never decoded
        {"/missing.js", "", ""},
        {"/sub", "", ""},  // folders
        {"/sub/", "", ""},
        {"/sub/empty", "", ""},
        {"/index.html/", "", ""},
        {"/../secret.txt", "", ""},  // out of the page folder
        {"/sub/../../secret.txt", "", ""},
        {"/link_out", "", ""},
        {"/up/secret.txt", "", ""},
        {"/up/www/app.js", js, "console.log('app');\n"},  // back inside
        {"/api/preview", "", ""},
        {std::string("/app.js") + '\0' + "x", "", ""},
    };
    for (const auto& c : cases) {
        const bool through_a_link =
            c.target.find("link") != std::string::npos || c.target.starts_with("/up/");
        if (through_a_link && !service().links) continue;  // Wine makes no symbolic links
        const HttpReply reply = client().get(c.target);
        ASSERT_TRUE(reply.answered) << c.target;
        if (c.type.empty()) {
            expect_not_found_page(reply, c.target);
            continue;
        }
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size())) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
    }
}

TEST(StaticFiles, SendsAPngWholeAsABinaryStream) {
    const HttpReply reply = client().get("/logo.png");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    const std::string file = all_byte_values();
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(file.size()));
    EXPECT_TRUE(reply.body == file);
    // Ranges and conditions are not honoured: the whole file every time.
    const HttpReply ranged = client().get("/logo.png", {{"Range", "bytes=0-9"}});
    EXPECT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.body.size(), file.size());
}

// Every route is checked by what it is not: the GET routes must not serve the page file of the
// same path, the POST routes must not give the unmatched reply. That holds whatever each route
// answers (or if it closes without answering).
TEST(RouteTable, GetRoutesComeBeforeStaticFiles) {
    struct Case {
        std::string target;
        bool static_file;
    };
    const std::vector<Case> cases = {
        {"/api/preview/tok/0", false}, {"/api/preview/tok/0?x=1", false},
        {"/api/groq/status", false},   {"/api/groq/status?x", false},
        {"/api/erros_srv", false},     {"/api/processar", true},
    };
    for (const auto& c : cases) {
        const HttpReply reply = client().get(c.target);
        EXPECT_EQ(reply.body == kShadow, c.static_file) << c.target;
    }
    const auto errors = client().get("/api/erros_srv");
    ASSERT_EQ(errors.status, 200);
    EXPECT_TRUE(util::Json::parse(errors.body).contains("erros"));
}

TEST(RouteTable, PostRoutesAreExactPaths) {
    const std::vector<std::string> routed = {
        "/api/processar",    "/api/processar?nome=a.mp3&cfg=%7B%7D",
        "/api/exportar",     "/api/legenda?nome=b.wav",
        "/api/exportar_srt", "/api/groq/set",
        "/api/pasta",        "/api/abrir",
        "/api/pasta#x/y",
    };
    for (const auto& target : routed) {
        const HttpReply reply = client().post(target);
        EXPECT_FALSE(reply.timed_out) << target;
        EXPECT_NE(reply.body, kUnmatched) << target;
    }

    const std::vector<std::string> unmatched = {
        "/",
        "/index.html",
        "/api/exportar/",
        "/api/erros_srv",
        "/api/groq/status",
        "/api/preview/tok/0",
        "/API/exportar",
        "/api/%65xportar",
        "/api/pasta/#x",
    };
    for (const auto& target : unmatched) {
        const HttpReply reply = client().post(target, "ignored body");
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << target;
        EXPECT_EQ(reply.header("Content-Length"), "33") << target;
        EXPECT_EQ(reply.body, kUnmatched) << target;
    }
}

TEST(RouteTable, AnUnmatchedPostIsAnsweredWithoutWaitingForItsBody) {
    // A million bytes announced, none sent: reading them would leave the request waiting.
    const HttpReply reply = client().exchange("POST /nada HTTP/1.0\r\nHost: " + client().host() +
                                              "\r\nContent-Length: 1000000\r\n\r\n");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, kUnmatched);
}

TEST(RouteTable, AnUnmatchedPostWithALargeBodyStillGetsItsReply) {
    // The body is never read by a route; the reply must still reach a client that sends it all
    // before reading, instead of the connection being reset under it.
    const std::string body(8 * 1024 * 1024, 'x');
    const HttpReply reply = client().post("/nada", body);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, kUnmatched);
}

TEST(RouteTable, OtherMethodsGetThe501Page) {
    for (const std::string method : {"PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "get", "Post"}) {
        const HttpReply reply = client().request(method, "/index.html");
        EXPECT_EQ(reply.status, 501) << method;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << method;
    }
}

// ---- bounded JSON bodies ----------------------------------------------------------------------

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonBodies, NestingBeyondSixtyFourLevelsIsRefusedWithTheRoutesOwnError) {
    struct Case {
        std::string target, body, error;
    };
    // Deep enough to overflow a request thread's stack if it were ever parsed and walked.
    const std::string deep = "{\"token\": " + nested(200000) + "}";
    const std::string too_deep = "o JSON tem mais de 64 níveis de aninhamento";
    const std::vector<Case> cases = {
        {"/api/exportar", deep, "exportar: " + too_deep},
        {"/api/exportar_srt", deep, "Exportar: " + too_deep},
        {"/api/exportar", "{\"token\": " + nested(64) + "}", "exportar: " + too_deep},
        // Sixty-four levels, the object's own included, are read as usual.
        {"/api/exportar", "{\"token\": " + nested(63) + "}",
         "Sessão expirada. Processe novamente."},
        // Brackets inside strings are text, not nesting.
        {"/api/exportar", "{\"token\": \"" + std::string(1000, '[') + "\\\"{\"}",
         "Sessão expirada. Processe novamente."},
        {"/api/exportar_srt", "{\"token\": " + nested(63) + "}",
         "Sessão expirada. Gere a legenda novamente."},
    };
    for (const auto& c : cases) {
        const HttpReply reply = client().post(c.target, c.body);
        ASSERT_TRUE(reply.answered) << c.target << " " << c.body.substr(0, 40);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(util::Json::parse(reply.body).value("error", ""), c.error)
            << c.target << " " << c.body.substr(0, 40);
    }
    // Settings in an upload's query are refused the same way; the service goes on.
    const HttpReply upload =
        client().post("/api/processar?nome=a.wav&cfg=" + nested(30000), "RIFF");
    EXPECT_FALSE(upload.timed_out);
    EXPECT_EQ(client().get("/index.html").status, 200);
}

TEST(JsonBodies, ABodyOverEightMebibytesIsRefusedWith413BeforeItIsRead) {
    const std::string message =
        "Pedido grande demais para o serviço local (o limite é 8 MiB). Recarregue a página e "
        "tente de novo com menos trechos de uma vez.";
    for (const std::string target :
         {"/api/exportar", "/api/exportar_srt", "/api/groq/set", "/api/pasta", "/api/abrir"}) {
        // Only the head is sent: a route that waited for the body would never answer.
        const HttpReply reply =
            client().exchange("POST " + target + " HTTP/1.0\r\n" + client().standard_headers() +
                              "Content-Length: 8388609\r\n\r\n");
        ASSERT_TRUE(reply.answered) << target;
        EXPECT_EQ(reply.status, 413) << target;
        EXPECT_EQ(util::Json::parse(reply.body).value("error", ""), message) << target;
    }
    // Exactly the limit is read and answered by the route.
    std::string body = "{\"token\": \"x\", \"pad\": \"\"}";
    body.insert(body.size() - 2, std::string(8 * 1024 * 1024 - body.size(), 'a'));
    ASSERT_EQ(body.size(), 8u * 1024u * 1024u);
    const HttpReply reply = client().post("/api/exportar", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(util::Json::parse(reply.body).value("error", ""),
              "Sessão expirada. Processe novamente.");
}

// ---- error log ------------------------------------------------------------------------------

class ErrorLog : public ::testing::Test {
  protected:
    void SetUp() override {
        service();
        fs::remove_all(error_log_path());
    }
    void TearDown() override { fs::remove_all(error_log_path()); }

    static std::string shown() {
        const HttpReply reply = client().get("/api/erros_srv");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
        return util::Json::parse(reply.body).at("erros").get<std::string>();
    }
};

TEST_F(ErrorLog, LivesInRootAndAppendsOneRecordPerFailure) {
    EXPECT_EQ(error_log_path(), ROOT() / "erros_servidor.log");
    const std::runtime_error first("Falha ao analisar o áudio com ffmpeg.");
    const std::invalid_argument second("cfg inválido");
    _log_erro_srv("PROCESSAR", first);
    _log_erro_srv("LEGENDA", second);
    // "Quando: DD/MM/AAAA HH:MM:SS", the local time of the record.
    const std::regex when("Quando: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");
    const std::string log = std::regex_replace(read_file(error_log_path()), when, "Quando: T");
    EXPECT_EQ(log,
              testing::native_line_breaks("\n[PROCESSAR] Falha ao analisar o áudio com ffmpeg.\n"
                                          "Quando: T\n"
                                          "\n"
                                          "\n[LEGENDA] cfg inválido\n"
                                          "Quando: T\n"
                                          "\n"));
}

TEST_F(ErrorLog, StaysUnderItsSizeByDroppingTheOldestRecords) {
    // A long settings value quoted in each message, as a hostile or broken page could send.
    const std::string value(120 * 1024, 'v');
    for (int i = 0; i < 200; ++i) {
        _log_erro_srv("PROCESSAR",
                      std::runtime_error("registro " + std::to_string(i) + " " + value));
        ASSERT_LE(fs::file_size(error_log_path()), 256u * 1024u) << i;
    }
    const std::string log = read_file(error_log_path());
    EXPECT_NE(log.find("[PROCESSAR] registro 199 vvv"), std::string::npos);
    EXPECT_EQ(log.find("[PROCESSAR] registro 0 "), std::string::npos);
    EXPECT_TRUE(log.starts_with(testing::native_line_breaks("\n[PROCESSAR] registro ")));
    EXPECT_TRUE(log.ends_with(testing::native_line_breaks("\n\n")));
    // The newest record is shown by the route, its message cut short.
    const std::string tail = shown();
    EXPECT_NE(tail.find("[PROCESSAR] registro 199 "), std::string::npos);
    EXPECT_NE(tail.find("…\nQuando: "), std::string::npos);
}

TEST_F(ErrorLog, AFailureToLogIsIgnored) {
    fs::create_directory(error_log_path());  // cannot be opened as a file
    _log_erro_srv("PROCESSAR", std::runtime_error("x"));
    EXPECT_TRUE(fs::is_directory(error_log_path()));
}

TEST_F(ErrorLog, RouteShowsNoErrorsWithoutALog) {
    EXPECT_EQ(shown(), "(sem erros)");
}

TEST_F(ErrorLog, RouteShowsTheLastSixThousandCharacters) {
    // 10000 characters of one to four bytes each, so that a byte count would cut elsewhere.
    const std::vector<std::string> alphabet = {"a", "ç", "€", "𝄞", "\n"};
    std::string log, expected;
    for (int i = 0; i < 10000; ++i) {
        const std::string& c = alphabet[(i * 7) % alphabet.size()];
        log += c;
        if (i >= 4000) expected += c;
    }
    write_file(error_log_path(), log);
    const HttpReply reply = client().get("/api/erros_srv");
    // Non-ASCII characters travel as themselves, not as escapes.
    EXPECT_NE(reply.body.find("𝄞"), std::string::npos);
    EXPECT_EQ(reply.body.find("\\u"), std::string::npos);
    EXPECT_EQ(shown(), expected);
}

TEST_F(ErrorLog, RouteRepairsBytesAndLineEnds) {
    write_file(error_log_path(), "\r\n[PROCESSAR] a\xff\r\nb\rc\n");
    EXPECT_EQ(shown(), "\n[PROCESSAR] a\xEF\xBF\xBD\nb\nc\n");
}

TEST_F(ErrorLog, ALogThatCannotBeReadEndsTheRequestWithoutAReply) {
    fs::create_directory(error_log_path());
    const HttpReply reply = client().get("/api/erros_srv");
    EXPECT_FALSE(reply.timed_out);
    EXPECT_FALSE(reply.answered);
    EXPECT_EQ(client().get("/").status, 200);
}

}  // namespace
}  // namespace marloft::web_server
