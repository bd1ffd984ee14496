// The processing, preview and export routes under concurrent requests over real HTTP: uploads side
// by side, and previews and exports of one session and of several at once. Each reply must be whole
// and its own. Also progress and Cancel beside as many uploads as the service serves at once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "audio/decoded_audio.h"
#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/sessions.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;
using namespace std::chrono_literals;

constexpr int kThreads = 6;

template <typename F>
void side_by_side(int n, F body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
    for (auto& t : threads) t.join();
}

TEST(RoutesConcurrency, UploadsSideBySideGiveSessionsOfTheirOwn) {
    // Files of different lengths, so that each reply can be told from the others.
    const TempDir dir;
    std::vector<std::string> files(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        make_audio_file(dir / ("f" + std::to_string(i) + ".wav"),
                        {{1000 + 250 * i, true}, {800, false}, {1000, true}});
        files[i] = read_file(dir / ("f" + std::to_string(i) + ".wav"));
    }
    std::vector<Json> replies(kThreads);
    side_by_side(kThreads, [&](int i) {
        const std::string cfg = i % 2 ? R"({"target_duration": 0.5, "min_duration": 0.1})"
                                      : R"({"mode": "fixed", "target_duration": 1})";
        replies[i] = Json::parse(upload(files[i], "f" + std::to_string(i) + ".wav", cfg).body);
    });
    std::set<std::string> tokens;
    for (int i = 0; i < kThreads; ++i) {
        const Json& r = replies[i];
        ASSERT_TRUE(r.contains("token")) << util::json_text(r);
        tokens.insert(r["token"].get<std::string>());
        EXPECT_EQ(r["nome"], "f" + std::to_string(i) + ".wav");
        const double length = (1000 + 250 * i + 1800) / 1000.0;
        ASSERT_FALSE(r["clips"].empty());
        EXPECT_NEAR(r["clips"].back()["end"].get<double>(), length, i % 2 ? 0.015 : 1e-6) << i;
        const auto session = web_server::find_session(r["token"].get<std::string>());
        ASSERT_TRUE(session);
        EXPECT_NEAR(static_cast<double>(session->audio->length_ms()), length * 1000, 1) << i;
    }
    EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kThreads));
    EXPECT_TRUE(temp_copies().empty());
}

TEST(RoutesConcurrency, PreviewsOfOneClipAndOfManyAtOnce) {
    const std::string a = three_clip_session("a.wav"), b = three_clip_session("b.wav");
    // The expected bytes, one request at a time.
    std::map<std::string, std::string> expected;
    for (const auto& token : {a, b})
        for (int i = 0; i < 3; ++i) {
            const std::string path = "/api/preview/" + token + "/" + std::to_string(i);
            expected[path] = client().get(path).body;
        }
    std::vector<std::string> paths;
    for (int round = 0; round < 2; ++round)
        for (const auto& [path, bytes] : expected) paths.push_back(path);
    // The same clip under the same index text many times at once.
    for (int i = 0; i < 8; ++i) paths.push_back("/api/preview/" + a + "/1");
    std::vector<HttpReply> replies(paths.size());
    side_by_side(static_cast<int>(paths.size()),
                 [&](int i) { replies[i] = client().get(paths[i]); });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ(replies[i].status, 200) << paths[i];
        EXPECT_EQ(replies[i].body, expected[paths[i]]) << paths[i];
    }
    EXPECT_TRUE(preview_files().empty());
}

TEST(RoutesConcurrency, ExportsOfOneSessionAndOfSeveralAtOnce) {
    const std::string a = three_clip_session("a.wav"), b = three_clip_session("b.wav");
    const TempDir out;
    std::vector<Json> replies(kThreads);
    side_by_side(kThreads, [&](int i) {
        const std::string& token = i % 2 ? b : a;
        Json body = {{"token", token},
                     {"pasta", (out / ("d" + std::to_string(i))).string()},
                     {"config", {{"format", "wav"}, {"prefix", i % 2 ? "b" : "a"}}}};
        if (i % 3 == 0) body["join"] = true;
        replies[i] = Json::parse(post_json("/api/exportar", util::json_text(body)).body);
    });
    for (int i = 0; i < kThreads; ++i) {
        const fs::path folder = out / ("d" + std::to_string(i));
        const std::string prefix = i % 2 ? "b" : "a";
        ASSERT_EQ(replies[i].value("pasta", ""), folder.string()) << util::json_text(replies[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(replies[i]["total"], 1);
            EXPECT_NEAR(probe(folder / (prefix + "_unido.wav")).duration, 7.5, 0.015);
        } else {
            EXPECT_EQ(replies[i]["total"], 3);
            EXPECT_NEAR(probe(folder / (prefix + "_002.wav")).duration, 2.5, 0.015);
        }
    }
}

// Sixty-four uploads under way fill the serving threads of requests with the key; the progress
// of each and a Cancel still get through, a Cancel stops its upload, and the others go on.
TEST(RoutesConcurrency, ProgressAndCancelGetThroughDuringSixtyFourUploads) {
    constexpr int kUploads = 64;  // the serving threads of requests with the key
    const std::string bytes = read_file(route_service().speech);
    const HttpClient http = client();
    const auto job = [](int i) { return "envio-" + std::to_string(i); };
    const auto head = [&](const std::string& id) {
        return "POST /api/processar?nome=fala.wav&cfg=" + url_encode(kThreeClips) + "&job=" + id +
               " HTTP/1.0\r\n" + http.standard_headers() +
               "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
    };
    constexpr std::size_t kFirstPart = 1000;
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < kUploads; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(route_service().port));
        uploads.back()->send(head(job(i)) + bytes.substr(0, kFirstPart));
    }
    const auto stage = [&](int i) {
        const HttpReply reply = http.get("/api/progresso?job=" + job(i));
        return reply.status == 200 ? Json::parse(reply.body).value("stage", "") : std::string();
    };
    for (int i = 0; i < kUploads; ++i) {
        bool receiving = false;
        for (int tries = 0; tries < 500 && !receiving; ++tries) {
            receiving = stage(i) == "receiving";
            if (!receiving) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(receiving) << job(i);
    }
    // One more upload finds no thread free.
    EXPECT_EQ(http.post("/api/processar?nome=x.wav", bytes).status, 503);

    EXPECT_EQ(http.post("/api/cancelar?job=" + job(0)).body, R"({"ok": true})");
    uploads[0]->send(bytes.substr(kFirstPart));
    const HttpReply cancelled = uploads[0]->read_reply();
    EXPECT_EQ(cancelled.body, R"({"error": "Processamento cancelado.", "cancelado": true})");
    uploads[1]->send(bytes.substr(kFirstPart));
    const Json processed = json_of(uploads[1]->read_reply());
    EXPECT_EQ(processed["clips"].size(), 3u) << util::json_text(processed);
    EXPECT_EQ(stage(2), "receiving");

    // The rest go away mid-upload: no reply, and no temp copy left.
    uploads.clear();
    bool cleared = false;
    for (int tries = 0; tries < 500 && !cleared; ++tries) {
        cleared = temp_copies().empty();
        if (!cleared) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(cleared);
}

}  // namespace
}  // namespace marloft::testing
