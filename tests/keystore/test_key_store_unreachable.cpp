// The key store on a machine whose session offers no Secret Service: reading falls back to the
// legacy file, storing fails with a clear message, and neither crashes. The session bus is
// hidden from this process before anything connects to it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/key_store.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"
#include "web_server/routes.h"

namespace marloft {
namespace {

using credentials::KeyStoreError;

TEST(KeyStoreUnreachable, ReadsTheLegacyFileAndRefusesToStore) {
    // No session bus and no display to start one from: nothing that could offer the service.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    testing::TempDir appdata;
    ::setenv("APPDATA", appdata.path().string().c_str(), 1);

    EXPECT_EQ(credentials::_groq_key(), "");
    web_server::Request status_request;
    EXPECT_EQ(web_server::_key_status(status_request).body, R"({"chave": false})");

    testing::write_file(credentials::_groq_file(), " gsk_legada \n");
    EXPECT_EQ(credentials::_groq_key(), "gsk_legada");
    EXPECT_EQ(web_server::_key_status(status_request).body, R"({"chave": true})");

    try {
        credentials::_groq_set("gsk_nova");
        ADD_FAILURE() << "stored without a credential store";
    } catch (const KeyStoreError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Não foi possível guardar a chave do Groq: o cofre de senhas do "
                                "sistema não está disponível",
                                0),
                  0u)
            << message;
        EXPECT_EQ(message.find("gsk_nova"), std::string::npos);
    }

    // The route answers with that message; the legacy file is left as it was.
    const std::string body = R"({"chave": "gsk_nova"})";
    web_server::Request set_request;
    set_request.headers.push_back({"Content-Length", std::to_string(body.size())});
    std::size_t offset = 0;
    set_request.read_some = [&](char* out, std::size_t n) {
        const std::size_t take = std::min(n, body.size() - offset);
        std::copy_n(body.data() + offset, take, out);
        offset += take;
        return take;
    };
    const auto reply = web_server::_save_key(set_request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind(R"({"error": "Não foi possível guardar a chave do Groq)", 0), 0u)
        << reply.body;
    EXPECT_EQ(reply.body.find("gsk_nova"), std::string::npos);
    EXPECT_EQ(testing::read_file(credentials::_groq_file()), " gsk_legada \n");
    EXPECT_EQ(credentials::_groq_key(), "gsk_legada");
}

}  // namespace
}  // namespace marloft
