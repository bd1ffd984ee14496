// The transcription client against a local fake of the service: the request it sends, byte for
// byte, and what it makes of each kind of reply and failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "audio/error.h"
#include "audio/transcription.h"
#include "support/audio_fixtures.h"
#include "support/expect_throw.h"
#include "support/fake_groq.h"
#include "support/sockets.h"
#include "support/temp_dir.h"
#include "util/system_paths.h"

namespace marloft {
namespace {

using audio::AudioError;
using audio::Clip;
using audio::Clips;
using testing::FakeGroq;
using testing::RecordedRequest;
using testing::TempDir;

// Sent by transcribe() unless a test passes another. failure() searches each message for it, so it
// must not occur in any expected text.
const std::string kKey = "gsk_test_0123456789abcdefSECRET";
const std::string kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// Follows the excerpt directly, so a refusal with an empty body reads "Groq recusou (HTTP 400) — .
// Confira sua chave...".
const std::string kRefusedTail = ". Confira sua chave ou tente de outra rede.";

// Bytes that would trip a careless multipart writer or a text-mode read: NUL, CR LF, a line
// that looks like a delimiter, and non-UTF-8 bytes.
std::string awkward_bytes() {
    // The length is given because a string built from the bare literal would stop at the first NUL
    // and hold just "RIFF". The 12 bytes are 4 letters, 4 NULs and 4 letters.
    std::string bytes("RIFF\0\0\0\0WAVE", 12);
    // "------marloft" is how a real delimiter line starts, two dashes and then the boundary's own
    // four, but without the hex digits that follow in a real one.
    bytes += "\r\n--\r\n------marloft\r\n\xff\xfe\x80";
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The boundary named by the Content-Type header.
std::string boundary_of(const RecordedRequest& r) {
    const std::string prefix = "multipart/form-data; boundary=";
    const std::string type = r.header("Content-Type").value_or("");
    // rfind with position 0 tests the start of the string only. A missing header or another type
    // gives "", which the callers' checks then report as a mismatch.
    return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : "";
}

// The "name" of each part of the body, in order.
std::vector<std::string> field_names(const RecordedRequest& r) {
    std::vector<std::string> names;
    static const std::regex name_re("^Content-Disposition: form-data; name=\"([^\"]+)\"");
    // The CR LF belongs to the delimiter: the closing one has "--" right after the boundary, so it
    // is not taken for one more part.
    const std::string delimiter = "--" + boundary_of(r) + "\r\n";
    for (std::size_t at = r.body.find(delimiter); at != std::string::npos;
         at = r.body.find(delimiter, at + delimiter.size())) {
        std::smatch m;
        // 200 bytes hold the whole disposition line and keep the regex off the rest of the audio.
        // The piece needs a name of its own because the match points into it and is read after the
        // search.
        const std::string rest = r.body.substr(at + delimiter.size(), 200);
        if (std::regex_search(rest, m, name_re)) names.push_back(m[1]);
    }
    return names;
}

// Googletest builds a new fixture for each test, so folder, fake service and endpoint are not
// shared between tests. A test sets audio_, endpoint_ or the fake's reply first and then calls
// transcribe() or failure(), which read the members at that moment.
class TranscriptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        endpoint_.base_url = fake_.base_url();
        // Short so that the stalling modes of the fake fail quickly.
        // FailuresAfterTheRequestWasSent expects this value in its message as "1 s", so the two
        // change together.
        endpoint_.timeout = std::chrono::seconds(1);
        audio_ = dir_ / "entrada.wav";
        testing::write_file(audio_, awkward_bytes());
    }

    Clips transcribe(const std::optional<std::string>& language = std::nullopt,
                     const std::string& key = kKey) {
        return audio::detail::transcrever_groq(endpoint_, audio_, key, language,
                                               audio::GROQ_DEFAULT_MODEL);
    }

    // The exact message of the AudioError a transcription raises; the key is never in it.
    std::string failure(const std::string& key = kKey) {
        // Only AudioError is caught. Any other exception leaves the helper and fails the test, so
        // an error of the wrong type cannot pass as a message.
        try {
            transcribe(std::nullopt, key);
        } catch (const AudioError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find(kKey), std::string::npos) << "the key leaked: " << message;
            last_kind_ = e.kind();
            return message;
        }
        ADD_FAILURE() << "no AudioError";
        return {};
    }

    // Keeps its earlier value when a call raises no AudioError, so read it only after a failure()
    // that returned a message.
    audio::ErrorKind last_kind_ = audio::ErrorKind::other;  // of the last failure()
    TempDir dir_;
    FakeGroq fake_;
    audio::detail::GroqEndpoint endpoint_;
    std::filesystem::path audio_;
};

TEST_F(TranscriptionTest, SendsTheRequestByteForByte) {
    // A real MP3 goes out unconverted, under the fixed name and type.
    const auto mp3 = dir_ / "voz.mp3";
    testing::make_audio_file(mp3, {{300, true}});
    audio_ = mp3;
    const std::string file = testing::read_file(mp3);

    // A language is given so that the request has all four parts, the optional one included.
    transcribe(std::string("pt"));

    const auto requests = fake_.requests();
    // ASSERT rather than EXPECT, because requests[0] below needs an element to exist.
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.request_line, "POST /openai/v1/audio/transcriptions HTTP/1.1");

    const std::string b = boundary_of(r);
    EXPECT_TRUE(std::regex_match(b, std::regex("----marloft[0-9a-f]{32}"))) << b;
    // The boundary is random, so the expected body is built around the one received; the pattern
    // check above is what pins its form. The file's bytes must follow the blank line unchanged,
    // with one CR LF before the closing delimiter.
    const std::string expected_body =
        "--" + b + "\r\n" +
        "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
        "whisper-large-v3-turbo\r\n"
        "--" +
        b + "\r\n" +
        "Content-Disposition: form-data; name=\"response_format\"\r\n\r\n"
        "verbose_json\r\n"
        "--" +
        b + "\r\n" +
        "Content-Disposition: form-data; name=\"language\"\r\n\r\n"
        "pt\r\n"
        "--" +
        b + "\r\n" +
        "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        file + "\r\n--" + b + "--\r\n";
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of the MP3's
    // bytes.
    EXPECT_TRUE(r.body == expected_body)
        << "body differs (" << r.body.size() << " bytes, expected " << expected_body.size() << ")";

    // Exactly these headers: the three of the program and what the client always adds.
    std::multiset<std::string> headers;
    // A multiset ignores the order of the headers but counts repeats: a header sent twice fails
    // here, where a set would hide it.
    for (const auto& [name, value] : r.headers) headers.insert(name + ": " + value);
    const std::multiset<std::string> expected_headers = {
        "Host: 127.0.0.1:" + std::to_string(fake_.port()),
        "Authorization: Bearer " + kKey,
        "User-Agent: " + kUserAgent,
        "Content-Type: multipart/form-data; boundary=" + b,
        "Content-Length: " + std::to_string(expected_body.size()),
    };
    EXPECT_EQ(headers, expected_headers);
}

TEST_F(TranscriptionTest, LanguageIsSentOnlyWhenGiven) {
    struct Case {
        std::optional<std::string> language;
        std::vector<std::string> fields;
    };
    // An empty language counts as none: a "language" part with no value must not be sent. With
    // "en" the part comes before the file.
    const std::vector<Case> cases = {
        {std::nullopt, {"model", "response_format", "file"}},
        {std::string(""), {"model", "response_format", "file"}},
        {std::string("en"), {"model", "response_format", "language", "file"}},
    };
    for (const auto& c : cases) {
        transcribe(c.language);
        // The fake keeps the requests of the earlier cases too, so the newest one is the last.
        const auto r = fake_.requests().back();
        EXPECT_EQ(field_names(r), c.fields) << c.language.value_or("<none>");
        if (c.language && !c.language->empty()) {
            EXPECT_NE(r.body.find("name=\"language\"\r\n\r\n" + *c.language + "\r\n"),
                      std::string::npos);
        }
    }
}

TEST_F(TranscriptionTest, EachCallDrawsItsOwnBoundary) {
    transcribe();
    transcribe();
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string b1 = boundary_of(requests[0]), b2 = boundary_of(requests[1]);
    EXPECT_NE(b1, b2);
    for (const auto& [r, b] : {std::pair{requests[0], b1}, std::pair{requests[1], b2}}) {
        EXPECT_TRUE(std::regex_match(b, std::regex("----marloft[0-9a-f]{32}"))) << b;
        // The first delimiter has no CR LF before it, unlike the later ones, so the body must
        // start with it at position 0.
        EXPECT_EQ(r.body.rfind("--" + b + "\r\n", 0), 0u) << "body must open with the delimiter";
        EXPECT_TRUE(r.body.ends_with("\r\n--" + b + "--\r\n"));
    }
}

TEST_F(TranscriptionTest, RepliesBecomeClips) {
    struct Case {
        const char* what;
        std::string reply;
        Clips expected;
    };
    const std::vector<Case> cases = {
        {"segments in the reply's order, texts trimmed",
         R"({"text": "x", "segments": [
              {"start": 2.5, "end": 4.0, "text": "  segunda\t"},
              {"start": 0.25, "end": 2.5, "text": "\n primeira \r\n"},
              {"start": 4, "end": 3, "text": "fim antes\u00a0do início\u3000"}]})",
         {{2.5, 4.0, "segunda"}, {0.25, 2.5, "primeira"}, {4.0, 3.0, "fim antes\u00a0do início"}}},
        {"segments without text are skipped; white space alone is kept as empty text",
         R"({"segments": [{"start": 1, "end": 2, "text": ""}, {"start": 2, "end": 3},
              {"start": 3, "end": 4, "text": null}, {"start": 4, "end": 5, "text": "   "},
              {"start": 5, "end": 6, "text": "ok"}]})",
         {{4.0, 5.0, ""}, {5.0, 6.0, "ok"}}},
        {"absent, null and 0 times are 0.0",
         R"({"segments": [{"text": "a"}, {"start": null, "end": null, "text": "b"},
              {"start": 0, "end": 0, "text": "c"}, {"start": 0.0, "end": 1e1, "text": "d"}]})",
         {{0.0, 0.0, "a"}, {0.0, 0.0, "b"}, {0.0, 0.0, "c"}, {0.0, 10.0, "d"}}},
        {"empty transcript", R"({"text": "", "segments": []})", {}},
        {"no members at all", R"({})", {}},
        {"null segments and null text", R"({"text": null, "segments": null})", {}},
        {"every segment empty, transcript not",
         R"({"text": "olá", "segments": [{"text": ""}]})",
         {}},
        {"other members are ignored",
         R"({"task": "transcribe", "language": "pt", "duration": 3.2, "x_groq": {"id": "r"},
             "segments": [{"id": 0, "seek": 0, "start": 0.5, "end": 1.5, "text": " Oi",
                           "tokens": [1, 2], "avg_logprob": -0.2}]})",
         {{0.5, 1.5, "Oi"}}},
    };
    for (const auto& c : cases) {
        fake_.set_reply(200, c.reply);
        // Caught case by case, so that a reply that throws is named and the remaining ones still
        // run.
        try {
            EXPECT_EQ(transcribe(), c.expected) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

TEST_F(TranscriptionTest, BadRepliesFail) {
    struct Case {
        std::string reply;
        std::string message;
    };
    const std::string timestamps = audio::GROQ_MSG_NO_TIMESTAMPS;
    const std::string shape = "Resposta inesperada do Groq: ";
    // All of these arrive with status 200, so the body alone decides. A transcript with text but
    // no segments has its own message. Segment numbers in the messages count from 1: the 5 in
    // second place is "segmento 2". The \xe1 case is an ordinary literal because a raw string
    // would send the backslash itself instead of the single byte.
    const std::vector<Case> cases = {
        {R"({"text": "olá", "segments": []})", timestamps},
        {R"({"text": "olá"})", timestamps},
        {"", "Falha no Groq: a resposta não é JSON válido (erro no byte 1)."},
        {"<html>Bad Gateway</html>",
         "Falha no Groq: a resposta não é JSON válido (erro no byte 1)."},
        {"{\"text\": \"ol\xe1\"}", "Falha no Groq: a resposta não é texto UTF-8 válido."},
        // Found by the fuzzer: a number past a double's range was the reader's English text.
        {R"({"segments": [{"text": "a", "start": 1e999}]})",
         "Falha no Groq: a resposta não é JSON válido (número fora do limite)."},
        {R"([{"text": "a"}])", shape + "a resposta não é um objeto JSON."},
        {R"("texto")", shape + "a resposta não é um objeto JSON."},
        {R"({"segments": "abc"})", shape + "o campo \"segments\" não é uma lista."},
        {R"({"segments": [{"text": "a"}, 5]})", shape + "o segmento 2 não é um objeto."},
        {R"({"segments": [{"text": 5}]})", shape + "o campo \"text\" do segmento 1 não é texto."},
        {R"({"segments": [{"text": "a", "start": "1.5"}]})",
         shape + "o campo \"start\" do segmento 1 não é um número."},
        {R"({"segments": [{"text": "a", "start": 1, "end": true}]})",
         shape + "o campo \"end\" do segmento 1 não é um número."},
    };
    for (const auto& c : cases) {
        fake_.set_reply(200, c.reply);
        EXPECT_EQ(failure(), c.message) << c.reply;
        EXPECT_EQ(last_kind_, audio::ErrorKind::other) << c.reply;
    }
}

TEST_F(TranscriptionTest, ErrorStatusQuotesTheStartOfTheReply) {
    // 1,000 characters, most of them two bytes long: the excerpt counts code points.
    std::string long_body;
    // One "ção!" is 4 code points in 6 bytes, so 250 of them make 1,000 characters in 1,500 bytes.
    // The 50 below are the 200 characters expected; a cut at 200 bytes would keep only 133.
    for (int i = 0; i < 250; ++i) long_body += "ção!";
    std::string first_200;
    for (int i = 0; i < 50; ++i) first_200 += "ção!";

    struct Case {
        int status;
        std::string body;
        std::string excerpt;
    };
    // The body is quoted as text even when it is JSON. Each invalid byte becomes its own U+FFFD,
    // so \xff\xfe gives two.
    const std::vector<Case> cases = {
        {401, long_body, first_200},
        {429, R"({"error": {"message": "Rate limit reached"}})",
         R"({"error": {"message": "Rate limit reached"}})"},
        {500, "falha \xff\xfe fim", "falha \uFFFD\uFFFD fim"},
        {400, "", ""},
        // A service that echoes the key: the user's message and the error log never hold it.
        {401, "Invalid API Key: " + kKey + " (revogada)", "Invalid API Key: *** (revogada)"},
    };
    for (const auto& c : cases) {
        fake_.set_reply(c.status, c.body);
        EXPECT_EQ(failure(), "Groq recusou (HTTP " + std::to_string(c.status) + ") — " + c.excerpt +
                                 kRefusedTail);
    }
}

TEST_F(TranscriptionTest, ErrorReplyThatCannotBeReadGivesAnEmptyExcerpt) {
    // 500 bytes are announced and 10 arrive before the close. The status is still reported, but
    // the partial "incompleto" must not be quoted.
    fake_.set_raw_reply(
        "HTTP/1.1 401 Unauthorized\r\nContent-Length: 500\r\nConnection: close\r\n\r\nincompleto");
    EXPECT_EQ(failure(), "Groq recusou (HTTP 401) — " + kRefusedTail);
}

TEST_F(TranscriptionTest, HugeErrorReplyIsNotReadWhole) {
    // 64 MiB. The limit of half that size leaves ample room for what the sockets buffer before the
    // fake notices the close.
    const std::size_t size = std::size_t{64} << 20;
    fake_.set_reply(503, std::string(size, 'x'));
    EXPECT_EQ(failure(), "Groq recusou (HTTP 503) — " + std::string(200, 'x') + kRefusedTail);
    // The client hung up long before the fake could hand over the whole reply.
    EXPECT_LT(fake_.reply_bytes_sent(), size / 2);
}

TEST_F(TranscriptionTest, FailuresBeforeTheRequestIsSentMeanNoConnection) {
    // A closed port: a port just freed by a socket of our own.
    const auto fd = testing::sockets::tcp_socket();
    // The port stays 0, so bind() picks a free one and getsockname() reads it back. The socket
    // never listens, and once it is closed a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    testing::sockets::close(fd);
    const std::string fake_url = endpoint_.base_url;
    endpoint_.base_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    EXPECT_EQ(failure(), audio::GROQ_MSG_NO_CONNECTION);
    EXPECT_EQ(last_kind_, audio::ErrorKind::no_connection);

    // A service that stops reading, or drops the connection, part way through a large upload.
    endpoint_.base_url = fake_url;
    // 48 MiB is more than the socket buffers take in, so the client is still sending when the fake
    // stalls or closes. A small body would already be handed over, and the failure would count as
    // one after sending.
    testing::write_file(audio_, std::string(std::size_t{48} << 20, 'a'));
    for (auto mode : {FakeGroq::Mode::StallBeforeBody, FakeGroq::Mode::CloseAfterHeaders}) {
        fake_.set_mode(mode);
        EXPECT_EQ(failure(), audio::GROQ_MSG_NO_CONNECTION) << static_cast<int>(mode);
    }
    const auto requests = fake_.requests();
    // Two, not three: the attempt on the closed port never reached the fake.
    ASSERT_EQ(requests.size(), 2u);
    // A body this large is where a client would ask for "100-continue" on its own.
    for (const auto& r : requests) {
        EXPECT_FALSE(r.header("Expect")) << r.head;
        EXPECT_FALSE(r.header("Transfer-Encoding")) << r.head;
        EXPECT_TRUE(r.header("Content-Length")) << r.head;
    }
}

TEST_F(TranscriptionTest, FailuresAfterTheRequestWasSent) {
    fake_.set_mode(FakeGroq::Mode::StallAfterRequest);
    // The request went out whole, so this must not be reported as a missing connection.
    EXPECT_EQ(failure(), "Falha no Groq: tempo esgotado esperando a resposta (1 s sem dados).");
    ASSERT_EQ(fake_.requests().size(), 1u);

    // The reply breaks off in the middle of its body.
    fake_.set_raw_reply(
        "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n"
        "{\"segments\": [");
    const std::string message = failure();
    // Only the prefix is fixed, and the next check asks that some reason follows it.
    EXPECT_EQ(message.rfind("Falha no Groq: ", 0), 0u) << message;
    EXPECT_NE(message, "Falha no Groq: ");
}

TEST_F(TranscriptionTest, NothingIsSentWithoutAUsableKeyOrFile) {
    // The file is missing as well, so getting the key message shows that the key is checked first.
    audio_ = dir_ / "nao_existe.wav";
    EXPECT_EQ(failure(""), audio::GROQ_MSG_NO_KEY);  // before the file is even looked at
    EXPECT_EQ(last_kind_, audio::ErrorKind::key);
    testing::write_file(dir_ / "x.wav", "x");
    audio_ = dir_ / "x.wav";
    // A line break would end the Authorization header early and let the rest become a header.
    EXPECT_EQ(failure("gsk_abc\r\nX-Injected: 1"),
              "Chave do Groq inválida: contém quebra de linha. Informe sua chave no app.");

    audio_ = dir_ / "nao_existe.wav";
    EXPECT_THROW_MSG(transcribe(), AudioError,
                     "Não foi possível ler o arquivo de áudio (No such file or directory).");
    // Counts connections rather than requests, so that even one opened and left unused would fail.
    EXPECT_EQ(fake_.connections(), 0u);
}

TEST_F(TranscriptionTest, HostComesFromTheEnvironmentWhenSet) {
    // Cleared first, since a value inherited from the shell would replace the default. The public
    // address is only compared, never contacted.
    util::set_environment_variable("MARLOFT_GROQ_URL", std::nullopt);
    EXPECT_EQ(audio::detail::default_endpoint().base_url, "https://api.groq.com");

    // The added slash must not be doubled: the request line checked at the end would otherwise
    // start with "//openai".
    util::set_environment_variable("MARLOFT_GROQ_URL", fake_.base_url() + "/");
    fake_.set_reply(200, R"({"segments": [{"start": 1, "end": 2, "text": "via env"}]})");
    const Clips clips = audio::transcrever_groq(audio_, kKey);
    // Cleared before the checks, because a failed ASSERT leaves the test at once and the
    // environment outlives it.
    util::set_environment_variable("MARLOFT_GROQ_URL", std::nullopt);
    EXPECT_EQ(clips, (Clips{{1.0, 2.0, "via env"}}));
    ASSERT_EQ(fake_.requests().size(), 1u);
    EXPECT_EQ(fake_.requests()[0].request_line, "POST /openai/v1/audio/transcriptions HTTP/1.1");
}

}  // namespace
}  // namespace marloft
