// The service's JSON text form: separators, member order, numbers and UTF-8.
#include <gtest/gtest.h>

#include "util/json_text.h"

using marloft::util::Json;
using marloft::util::json_text;

TEST(JsonText, SeparatorsOrderAndUtf8) {
    Json v = {{"error", "rota não encontrada"}};
    const std::string text = json_text(v);
    EXPECT_EQ(text, "{\"error\": \"rota não encontrada\"}");
    EXPECT_EQ(text.size(), 33u);

    // Starts as null and becomes an object at the first assignment by key. The keys are not in
    // alphabetical order, so the expected text also proves that insertion order is kept.
    Json reply;
    reply["token"] = "ab";
    reply["clips"] =
        Json::array({Json{{"start", 0.0}, {"end", 1.5}, {"duration", 1.5}, {"text", ""}}});
    reply["waveforms"] = Json::array({Json::array({0.0, 1.0})});
    reply["nome"] = nullptr;
    EXPECT_EQ(json_text(reply),
              "{\"token\": \"ab\", \"clips\": [{\"start\": 0.0, \"end\": 1.5, \"duration\": 1.5, "
              "\"text\": \"\"}], \"waveforms\": [[0.0, 1.0]], \"nome\": null}");
}

// A double keeps a mark of its type, as in 60.0 or 1e+16, while the integer 20 gets no decimal
// point.
TEST(JsonText, NumbersInShortestRoundTripForm) {
    EXPECT_EQ(json_text(Json::array({60.0, 0.1, 1e-05, 1e16, 20, -3, true, false})),
              "[60.0, 0.1, 1e-05, 1e+16, 20, -3, true, false]");
    EXPECT_EQ(json_text(Json(0.1 + 0.2)), "0.30000000000000004");
}

TEST(JsonText, EscapesControlCharactersAndReplacesInvalidUtf8) {
    EXPECT_EQ(json_text(Json("a\"b\\c\n")), "\"a\\\"b\\\\c\\n\"");
    // The byte FF cannot occur in UTF-8; it becomes the three bytes of U+FFFD, and its neighbours
    // x and y survive.
    EXPECT_EQ(json_text(Json(std::string("x\xFFy"))), "\"x\xEF\xBF\xBDy\"");
}
