// GET /api/groq/status and POST /api/groq/set, called with requests built here (the body is fed
// through read_some as the transport would), against the real Secret Service.
#include <gtest/gtest.h>

#include "credentials/key_store.h"
#include "keystore/key_store_fixture.h"
#include "web_server/routes.h"

namespace marloft {
namespace {

using credentials::_groq_key;
using testing::KeyStoreTest;
using web_server::Request;
using web_server::Response;

// A request whose body arrives in small pieces, as it may from a socket.
Request request_with_body(const std::string& method, const std::string& path,
                          const std::string& body) {
    // The handlers are called directly, so method and path are filled in for completeness and do
    // no routing here.
    Request r;
    r.method = method;
    r.target = r.path = path;
    r.headers.push_back({"Content-Length", std::to_string(body.size())});
    // The read position lives behind a shared_ptr because read_some may be copied along with the
    // Request: all copies then go on from the same place. The body is captured by value, as the
    // Request outlives this call's parameter.
    auto offset = std::make_shared<std::size_t>(0);
    r.read_some = [body, offset](char* out, std::size_t n) {
        // At most 7 bytes a call, so a 24-byte body arrives as 7, 7, 7 and 3. Once it is used up,
        // and from the first call for an empty body, the result is 0.
        const std::size_t take = std::min({n, body.size() - *offset, std::size_t{7}});
        std::copy_n(body.data() + *offset, take, out);
        *offset += take;
        return take;
    };
    return r;
}

Response status() {
    Request r = request_with_body("GET", "/api/groq/status", "");
    return web_server::_key_status(r);
}

Response set(const std::string& body) {
    Request r = request_with_body("POST", "/api/groq/set", body);
    return web_server::_save_key(r);
}

using RoutesGroqTest = KeyStoreTest;

TEST_F(RoutesGroqTest, StatusTellsWhetherAKeyIsStored) {
    Response r = status();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"chave": false})");

    // Each status call looks at the file as it is now, so writing it between two calls is enough
    // to change the answer.
    write_legacy("gsk_legada\n");
    EXPECT_EQ(status().body, R"({"chave": true})");

    // A file holding only whitespace trims to nothing and counts as no key.
    write_legacy("  \n");
    EXPECT_EQ(status().body, R"({"chave": false})");
}

TEST_F(RoutesGroqTest, SetStoresTheTrimmedKeyAndNeverEchoesIt) {
    write_legacy("gsk_legada");
    // In the raw string \r\n\t stay as backslash escapes; the JSON reader turns them into control
    // characters, which the trimming then has to remove along with the leading spaces.
    const Response r = set(R"({"chave": "  gsk_nova_123\r\n\t"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok": true, "chave": true})");
    EXPECT_EQ(_groq_key(), "gsk_nova_123");  // and it outranks the legacy file
    const Response s = status();
    EXPECT_EQ(s.body, R"({"chave": true})");
    for (const Response* reply : {&r, &s}) {
        EXPECT_EQ(reply->body.find("gsk_nova_123"), std::string::npos);
        for (const auto& h : reply->headers)
            EXPECT_EQ(h.value.find("gsk_nova_123"), std::string::npos);
    }
}

TEST_F(RoutesGroqTest, EmptyValuesStoreNothingAndKeepTheKey) {
    // ASSERT rather than EXPECT: if this key was not stored, the comparisons in the loop would
    // prove nothing.
    ASSERT_EQ(set(R"({"chave": "gsk_guardada"})").body, R"({"ok": true, "chave": true})");
    for (const std::string body :
         {R"({"chave": ""})", R"({"chave": "   \n"})", R"({"chave": null})", R"({})",
          R"({"outra": "gsk_x"})", R"({"chave": false})", R"({"chave": 0})", R"({"chave": []})"}) {
        // "chave": false here says that this request stored nothing, not that no key exists: the
        // one saved above must still be there. A missing field, null, false, 0 and an empty list
        // count as empty, while 5 or true is an error in the next test.
        EXPECT_EQ(set(body).body, R"({"ok": true, "chave": false})") << body;
        EXPECT_EQ(_groq_key(), "gsk_guardada") << body;
    }
}

TEST_F(RoutesGroqTest, BadBodiesAnswerWithAnErrorAndStoreNothing) {
    ASSERT_EQ(set(R"({"chave": "gsk_guardada"})").body, R"({"ok": true, "chave": true})");
    const std::string not_json = "Dados inválidos: o corpo da requisição não é JSON.";
    const std::string not_object = "Dados inválidos: o corpo da requisição não é um objeto JSON.";
    const std::string not_text = "Dados inválidos: \"chave\" deve ser um texto.";
    struct Case {
        std::string body;
        std::string error;
    };
    // The numbered gsk_vazou keys show which case leaked when the search below finds one.
    const std::vector<Case> cases = {
        {"", not_json},
        {"chave=gsk_vazou_1", not_json},
        {R"({"chave": "gsk_vazou_2)", not_json},  // cut short: the parser would quote the key
        {R"({"chave": "gsk_vazou_3",})", not_json},
        // A number past a double's range is refused by the reader apart from syntax errors.
        {"1e999", not_json},
        {R"({"chave": "gsk_vazou_8", "n": -1e999})", not_json},
        {"{\"chave\": \"gsk_\xff\xfe\"}",
         "Dados inválidos: o corpo da requisição não está em UTF-8."},
        {R"(["gsk_vazou_4"])", not_object},
        {R"("gsk_vazou_5")", not_object},
        {"null", not_object},
        {R"({"chave": 5})", not_text},
        {R"({"chave": true})", not_text},
        {R"({"chave": ["gsk_vazou_6"]})", not_text},
        {R"({"chave": {"valor": "gsk_vazou_7"}})", not_text},
    };
    for (const auto& c : cases) {
        const Response r = set(c.body);
        // Errors also come with status 200, so a client has to look for the "error" field.
        EXPECT_EQ(r.status, 200);
        // The expected body goes through json_text so that the quotes around "chave" in not_text
        // are escaped.
        EXPECT_EQ(r.body, util::json_text(util::Json{{"error", c.error}})) << c.body;
        EXPECT_EQ(r.body.find("gsk_vazou"), std::string::npos) << r.body;
        EXPECT_EQ(_groq_key(), "gsk_guardada") << c.body;
    }
}

}  // namespace
}  // namespace marloft
