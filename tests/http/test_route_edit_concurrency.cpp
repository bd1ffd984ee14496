// The editor's routes from several clients at once on one session: new cuts, edited lists and
// the silences of a session that never ran a pause detection, found once for all.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "http/route_service.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace marloft::testing {
namespace {

using util::Json;

TEST(EditConcurrency, ClientsAtOnceShareOneSessionAndOneDetection) {
    const Json fixed = json_of(upload(read_file(route_service().speech), "x.wav",
                                      R"({"mode": "fixed", "target_duration": 2})"));
    const std::string token = fixed["token"];
    const std::size_t calls = ffmpeg_calls().size();

    constexpr int kClients = 4;
    std::vector<std::string> silences(kClients), cuts(kClients), edits(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            silences[i] = client().get("/api/silencios?token=" + token).body;
            cuts[i] = post_json("/api/recortar",
                                R"({"token": ")" + token + R"(", "cfg": )" + kThreeClips + "}")
                          .body;
            edits[i] = post_json("/api/trechos", R"({"token": ")" + token +
                                                     R"(", "clips": [{"start": 1, "end": 2.5}]})")
                           .body;
        });
    }
    for (auto& t : threads) t.join();

    const Json first_silences = Json::parse(silences[0]);
    ASSERT_EQ(first_silences["silences"].size(), 2u) << silences[0];
    std::vector<std::string> tokens;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(silences[i], silences[0]) << i;
        const Json cut = Json::parse(cuts[i]);
        const Json edit = Json::parse(edits[i]);
        ASSERT_EQ(cut["clips"].size(), 3u) << cuts[i];
        ASSERT_EQ(edit["clips"].size(), 1u) << edits[i];
        EXPECT_EQ(cut["clips"], Json::parse(cuts[0])["clips"]) << i;
        tokens.push_back(cut["token"]);
        tokens.push_back(edit["token"]);
    }
    // Every request made a session of its own.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
    // The silences and the new cuts are found in the session's PCM, and edited lists need no
    // tool: not one ffmpeg run.
    if (ffmpeg_calls_recorded()) {
        EXPECT_EQ(ffmpeg_calls().substr(calls), "");
    }
}

}  // namespace
}  // namespace marloft::testing
