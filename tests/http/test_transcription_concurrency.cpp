// Several transcriptions at once, as request threads make them: no shared state between calls,
// each with its own boundary and its own reply.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "audio/transcription.h"
#include "support/fake_groq.h"
#include "support/temp_dir.h"

namespace marloft {
namespace {

TEST(TranscriptionConcurrency, CallsOnSeveralThreadsStayApart) {
    testing::FakeGroq fake;
    fake.set_reply(200, R"({"segments": [{"start": 0.5, "end": 1.5, "text": " junto "}]})");
    testing::TempDir dir;
    constexpr int kThreads = 4, kCalls = 3;

    audio::detail::GroqEndpoint endpoint{fake.base_url(), std::chrono::seconds(5)};
    std::vector<std::thread> threads;
    // One slot per thread, sized before any thread starts, so each writes its own element without
    // a lock. They are read only after the joins.
    std::vector<std::string> errors(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        const auto file = dir / ("a" + std::to_string(t) + ".wav");
        // Length and letter both depend on the thread: thread 2 sends 65,538 times 'c'. Mixed-up
        // bodies therefore cannot match.
        testing::write_file(file, std::string(64 * 1024 + t, static_cast<char>('a' + t)));
        // t and file are copied because they change or end with each turn of the loop; what is
        // taken by reference lives until the joins. The try is needed because an exception leaving
        // a thread ends the process.
        threads.emplace_back([&, t, file] {
            try {
                for (int i = 0; i < kCalls; ++i) {
                    const auto clips =
                        audio::detail::transcrever_groq(endpoint, file, "k" + std::to_string(t),
                                                        std::nullopt, audio::GROQ_DEFAULT_MODEL);
                    if (clips != audio::Clips{{0.5, 1.5, "junto"}}) errors[t] = "wrong clips";
                }
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kThreads * kCalls));
    std::set<std::string> boundaries;
    for (const auto& r : requests) {
        const std::string type = r.header("Content-Type").value_or("");
        const std::string boundary = type.substr(type.find('=') + 1);
        boundaries.insert(boundary);
        // Each body is whole and matches its own key's file.
        const int t = std::stoi(r.header("Authorization").value_or("Bearer k9").substr(8));
        // "Bearer k2" without its first 8 characters is "2". A missing header counts as thread 9,
        // whose file nobody sent, so the search below fails.
        const std::string file(64 * 1024 + t, static_cast<char>('a' + t));
        EXPECT_NE(r.body.find("\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n"),
                  std::string::npos);
    }
    // The set drops repeats, so equal sizes mean that all 12 boundaries differ.
    EXPECT_EQ(boundaries.size(), requests.size());
}

}  // namespace
}  // namespace marloft
