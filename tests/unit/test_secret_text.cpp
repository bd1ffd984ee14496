// Masking the user's key in text that is shown or logged.
#include <gtest/gtest.h>

#include <string>

#include "util/secret_text.h"

using marloft::util::without_secret;

TEST(WithoutSecret, MasksEveryOccurrenceAndNothingElse) {
    struct Case {
        const char* text;
        const char* secret;
        const char* expected;
    };
    const Case cases[] = {
        {"falhou para gsk_1 e gsk_1.", "gsk_1", "falhou para *** e ***."},
        {"gsk_1gsk_1", "gsk_1", "******"},
        {"sem a chave", "gsk_1", "sem a chave"},
        {"sem segredo", "", "sem segredo"},
        // A secret that the mask contains is not looked for again inside the mask just written.
        {"a*b", "*", "a***b"},
        {"**", "**", "***"},
        {"aaa", "aa", "***a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.secret);
        EXPECT_EQ(without_secret(c.text, c.secret), c.expected);
    }
}
