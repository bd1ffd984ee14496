// GET /api/arquivo/TOKEN against a real client on loopback: the bytes of a file the window
// registered, a clear error for one that cannot be read or was swapped since, a token that
// serves a few times only, and nothing at all for any other path or token, so that the service
// serves no local file it was not given.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/json_text.h"
#include "util/utf8_path.h"
#include "util/uuid.h"
#include "web_server/offered_files.h"

namespace marloft::web_server {
namespace {

namespace fs = std::filesystem;
using marloft::testing::HttpClient;
using marloft::testing::HttpReply;
using marloft::testing::write_file;
using namespace std::chrono_literals;

// A server over a folder of its own, with a minimal www/index.html. The files are written before
// the server starts on that root, and port holds what it answered. The offered files live in other
// temporary folders, outside this root.
struct Service {
    testing::TempDir temp;
    int port = 0;
    Service() {
        fs::create_directories(temp / "root" / "www");
        write_file(temp / "root" / "www" / "index.html", "<!doctype html>\n");
        port = testing::start_test_server(temp / "root");
    }
};

// Made on the first call and shared by the tests after it. It is never deleted, so the temporary
// folder's destructor does not run and the root stays in place while the server may still use it.
const Service& service() {
    static const Service* s = new Service;  // serves until the process ends
    return *s;
}

// Gives a new client on each call, so no test depends on the state of an earlier one. The five
// seconds turn a request that hangs into a reply marked timed_out.
HttpClient client() {
    return HttpClient(service().port, 5000ms);
}

// Forty rounds of 256 values make 10240 bytes. Zero bytes, line breaks and values above 127 are
// all among them, so any handling of the file as text would alter the body or its length.
std::string all_byte_values() {
    std::string bytes;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(OpenedFileRoute, SendsTheBytesOfAnOfferedFile) {
    testing::TempDir dir;
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"every byte value", "gravação.wav", all_byte_values()},
        {"a name with spaces and signs", "a & b = c + d #1.mp3", "ID3 not really"},
        {"an empty file", "vazio.ogg", ""},
        {"a file of many blocks", "longo.flac",
         [] {
             // The size is 3 MiB plus 17 bytes, so the last block is a short one. The product
             // alone repeats every 256 bytes; adding i / 4099 shifts the pattern as it goes. Byte
             // 8192, for instance, is 1 where the product alone gives 0, so a block lost, doubled
             // or out of place shows in the comparison.
             std::string bytes;
             // No block repeats the one before it.
             for (std::uint32_t i = 0; i < 3 * 1024 * 1024 + 17; ++i)
                 bytes.push_back(static_cast<char>((i * 31 + i / 4099) & 0xFF));
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        // The name is UTF-8 in the source and has to be converted, since a Windows path built
        // straight from those bytes could read them in another code page.
        const fs::path file = dir.path() / util::utf8_path(c.name);
        write_file(file, c.bytes);
        const std::string token = offer_file(file);
        // The token is 32 lowercase hexadecimal digits, so it goes into the address without any
        // encoding.
        EXPECT_EQ(token.size(), 32u) << c.what;
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << c.what;

        const HttpReply reply = client().get("/api/arquivo/" + token);
        ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.status_line;
        // Compared whole, not printed: a diff of megabytes helps no one.
        EXPECT_EQ(reply.body.size(), c.bytes.size()) << c.what;
        EXPECT_TRUE(reply.body == c.bytes) << c.what;
        // The type is the same whatever the extension, and the empty file is still a 200 with a
        // Content-Length of 0.
        EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream") << c.what;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.bytes.size())) << c.what;
        EXPECT_EQ(reply.header("Cache-Control"), "no-store") << c.what;
    }
}

TEST(OpenedFileRoute, ExplainsWhyAnOfferedFileCannotBeSent) {
    testing::TempDir dir;
    const fs::path gone = dir / "apagado.mp3";
    write_file(gone, "x");
    // Offered while the file still exists and removed afterwards, so the failure can only turn up
    // when the request comes.
    const std::string gone_token = offer_file(gone);
    fs::remove(gone);
    const fs::path folder = dir / "pasta.wav";
    // Named like an audio file, so that the extension cannot be what gets it refused.
    fs::create_directory(folder);
#ifdef _WIN32
    // Another program that opened the file sharing nothing, as some recorders do.
    const fs::path held = dir / "ocupado.wav";
    write_file(held, "RIFF");
    // The third argument, a share mode of 0, makes other attempts to open the file fail for as
    // long as this handle is open. It therefore has to stay open until the loop over the cases has
    // ended.
    const HANDLE holder =
        ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
#else
    // A pipe would block the reader for ever if it were opened like a file.
    const fs::path pipe = dir / "fila.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
#endif

    struct Case {
        const char* what;
        std::string token;
        std::string error;
    };
    // The tokens are made while this list is built: even a folder or a device gets one, and the
    // refusal comes only as the reply to the GET. The messages carry the last part of the path,
    // not the folder it lies in.
    const std::vector<Case> cases = {
        {"removed since", gone_token,
         "Não foi possível abrir \"apagado.mp3\": o arquivo não foi encontrado."},
        {"a folder", offer_file(folder), "Não foi possível abrir \"pasta.wav\": não é um arquivo."},
#ifdef _WIN32
        {"a device", offer_file(R"(\\.\NUL)"), "Não foi possível abrir \"NUL\": não é um arquivo."},
        {"held by another program", offer_file(held),
         "Não foi possível abrir \"ocupado.wav\": o arquivo está em uso por outro programa. "
         "Feche-o e tente de novo."},
#else
        {"a pipe", offer_file(pipe), "Não foi possível abrir \"fila.wav\": não é um arquivo."},
        {"a device", offer_file("/dev/zero"), "Não foi possível abrir \"zero\": não é um arquivo."},
#endif
    };
    for (const auto& c : cases) {
        const HttpReply reply = client().get("/api/arquivo/" + c.token);
        // Checked first, because a request that hung has no status or body worth comparing. This
        // is what would show a pipe or an endless device being read.
        ASSERT_FALSE(reply.timed_out) << c.what;
        EXPECT_EQ(reply.status, 404) << c.what;
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << c.what;
        EXPECT_EQ(util::Json::parse(reply.body).value("error", ""), c.error) << c.what;
    }
#ifdef _WIN32
    ::CloseHandle(holder);
#endif
}

// What is sent is the file the name led to when it was offered, or nothing: whatever was put in
// its place since, or written into it, is refused, and a pipe never holds the request.
TEST(OpenedFileRoute, AFileSwappedOrChangedSinceItWasOfferedIsRefused) {
    testing::TempDir dir;
    // What the swaps below write or link to as readable text holds the word SEGREDO, so one search
    // of the reply tells whether any of it got out.
    const fs::path secret = dir / "segredo.txt";
    write_file(secret, "SEGREDO de outro arquivo");
#ifndef _WIN32
    const fs::path pipe = dir / "fila";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
#endif
    // The two reasons part by what stands at the name now. A folder or a pipe there is "not a
    // file"; a link is reported as a change whatever it leads to, even a pipe, and so is a regular
    // file that is not as it was.
    const std::string changed =
        "o arquivo foi trocado ou alterado depois que o Marloft o recebeu. Arraste-o para a "
        "janela.";
    const std::string not_a_file = "não é um arquivo.";

    struct Case {
        const char* what;
        // Receives the path that was offered and alters what is there. It runs after the token is
        // given and before the request.
        std::function<void(const fs::path&)> swap;
        std::string reason;  // after "Não foi possível abrir \"gravação.wav\": "
    };
    const std::vector<Case> cases = {
#ifndef _WIN32
        // Wine makes no symbolic links, and Windows' folders hold no FIFO.
        {"a link to another file put in its place",
         [&](const fs::path& f) {
             fs::remove(f);
             fs::create_symlink(secret, f);
         },
         changed},
        {"a link to a pipe put in its place",
         [&](const fs::path& f) {
             fs::remove(f);
             fs::create_symlink(pipe, f);
         },
         changed},
        {"a pipe put in its place",
         [](const fs::path& f) {
             fs::remove(f);
             // ASSERT_EQ returns from the function it stands in, here the lambda alone, so a
             // failure is recorded but the loop below goes on with the case.
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         not_a_file},
#endif
        {"a folder put in its place",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         not_a_file},
        {"another file renamed over it",
         [&](const fs::path& f) {
             const fs::path other = f.parent_path() / "outro.wav";
             write_file(other, "SEGREDO com o mesmo tamanho");
             // The rename puts a different file under the offered name without writing to the
             // first one, so the name alone says nothing of the change.
             fs::rename(other, f);
         },
         changed},
        {"written again in place, at the same size",
         [](const fs::path& f) {
             // Opening with in as well as out keeps the old content, so only the first 7 of the 25
             // bytes are replaced and the size stays. The time is then set two seconds past the
             // old one, because a rewrite this quick could fall on the same timestamp where the
             // file system's clock is coarse.
             const auto written = fs::last_write_time(f);
             std::ofstream(f, std::ios::binary | std::ios::in) << "SEGREDO";
             fs::last_write_time(f, written + 2s);
         },
         changed},
        {"grown since", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "SEGREDO"; },
         changed},
    };
    for (const auto& c : cases) {
        // The case's position in the list names its folder, so each case can use the same file
        // name without meeting what an earlier one left. The subtraction needs c to be a reference
        // into cases, not a copy.
        const fs::path folder = dir / std::to_string(&c - cases.data());
        fs::create_directory(folder);
        const fs::path file = folder / util::utf8_path("gravação.wav");
        write_file(file, "RIFF do arquivo oferecido");
        const std::string token = offer_file(file);
        c.swap(file);
        const HttpReply reply = client().get("/api/arquivo/" + token);
        ASSERT_FALSE(reply.timed_out) << c.what;
        EXPECT_EQ(reply.status, 404) << c.what;
        EXPECT_EQ(util::Json::parse(reply.body).value("error", ""),
                  "Não foi possível abrir \"gravação.wav\": " + c.reason)
            << c.what;
        // The message is compared above; this covers the whole body, so content added around the
        // error would be caught too.
        EXPECT_EQ(reply.body.find("SEGREDO"), std::string::npos) << c.what;
    }

#ifndef _WIN32
    // A name the user gave through a link of their own leads to the file it named then.
    const fs::path real = dir / "real.wav";
    write_file(real, "RIFF real");
    const fs::path link = dir / "atalho.wav";
    fs::create_symlink(real, link);
    // The link is followed when the file is offered. Pointing it at the secret afterwards changes
    // nothing for this token, which still sends the bytes of real.wav.
    const std::string token = offer_file(link);
    fs::remove(link);
    fs::create_symlink(secret, link);
    EXPECT_EQ(client().get("/api/arquivo/" + token).body, "RIFF real");
#endif
}

TEST(OpenedFileRoute, ATokenServesAFewTimesAndForAWhileOnly) {
    testing::TempDir dir;
    const fs::path file = dir / "fala.mp3";
    write_file(file, "ID3 fala");
    const std::string spent =
        "Não foi possível abrir \"fala.mp3\": este endereço do arquivo já não vale. Arraste o "
        "arquivo para a janela.";

    const std::string token = offer_file(file);
    // Uses up exactly the allowed number of requests, each of which must still send the file. The
    // next one gets the 404, so a limit one too high or one too low fails.
    for (int use = 0; use < OFFERED_FILE_USES; ++use)
        EXPECT_EQ(client().get("/api/arquivo/" + token).body, "ID3 fala") << "use " << use;
    const HttpReply past = client().get("/api/arquivo/" + token);
    EXPECT_EQ(past.status, 404);
    EXPECT_EQ(util::Json::parse(past.body).value("error", ""), spent);

    // A second offer of the same file has a count and a lifetime of its own, so the spent token
    // above does not affect it. One request comes within the 300 ms; the wait of 400 ms then
    // outlasts them with uses still left, so only the time can be the cause of the refusal.
    const std::string brief = offer_file(file, {OFFERED_FILE_USES, 300ms});
    EXPECT_EQ(client().get("/api/arquivo/" + brief).status, 200);
    std::this_thread::sleep_for(400ms);
    const HttpReply late = client().get("/api/arquivo/" + brief);
    EXPECT_EQ(late.status, 404);
    EXPECT_EQ(util::Json::parse(late.body).value("error", ""), spent);
}

TEST(OpenedFileRoute, ServesNothingButWhatWasOffered) {
    testing::TempDir dir;
    const fs::path file = dir / "meu.wav";
    write_file(file, "RIFF");
    const std::string token = offer_file(file);
    // Has the form of a real token but was never offered, so its refusal cannot come from its
    // shape.
    const std::string other = util::uuid4_hex();

    struct Case {
        const char* what;
        std::string target;
        testing::Headers headers;
        int status;
    };
    // Most targets here are near misses of a good address. The one with a query must still answer
    // 200, which shows that the token itself works and the others fail for what was changed. The
    // foreign Host gets 403 although its token is valid.
    const std::vector<Case> cases = {
        {"a token never given", "/api/arquivo/" + other, {}, 404},
        {"no token", "/api/arquivo/", {}, 404},
        {"the token in upper case",
         "/api/arquivo/" +
             [&] {
                 std::string t = token;
                 for (char& ch : t)
                     ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                 return t;
             }(),
         {},
         404},
        {"more after the token", "/api/arquivo/" + token + "/x", {}, 404},
        {"a query after the token is no part of it", "/api/arquivo/" + token + "?x=1", {}, 200},
        {"a path instead of a token", "/api/arquivo/../../../../etc/passwd", {}, 404},
        {"an encoded path instead of a token", "/api/arquivo/%2Fetc%2Fpasswd", {}, 404},
        {"the file's own path", "/api/arquivo" + file.string(), {}, 404},
        {"another site's name for this machine",
         "/api/arquivo/" + token,
         {{"Host", "evil.example:" + std::to_string(service().port)}},
         403},
    };
    for (const auto& c : cases) {
        const HttpReply reply = client().get(c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status != 200) {
            // RIFF would mean that the offered file got out, and "root:" that the system's
            // password file did, whatever the status says.
            EXPECT_EQ(reply.body.find("RIFF"), std::string::npos) << c.what;
            EXPECT_EQ(reply.body.find("root:"), std::string::npos) << c.what;
        }
    }
    // Asked directly, without HTTP: after the refused requests the token still leads to its file,
    // and the one never offered yields no path at all.
    EXPECT_EQ(offered_file(token), file);
    EXPECT_EQ(offered_file(other), std::nullopt);
}

}  // namespace
}  // namespace marloft::web_server
