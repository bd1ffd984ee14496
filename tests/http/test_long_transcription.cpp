// Transcribing files past the service's cap, against the local fake that refuses large bodies
// as the service does: sent whole under the cap, compact above it, and in pieces cut at pauses
// when even the compact audio is too large, joined with each piece's times shifted by its
// start. Real ffmpeg on generated audio.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/long_transcription.h"
#include "support/audio_fixtures.h"
#include "support/fake_groq.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/private_temp.h"

namespace marloft {
namespace {

namespace fs = std::filesystem;
using audio::AudioError;
using audio::Clips;
using testing::FakeGroq;
using testing::RecordedRequest;
using testing::TempDir;

const std::string kKey = "gsk_test_long";

TEST(PieceCuts, AtTheLatestPauseInTheSecondHalfOfEachPieceElseAtTheLimit) {
    using Pauses = std::vector<std::pair<double, double>>;
    struct Case {
        const char* what;
        Pauses pauses;
        double duration, longest;
        std::vector<double> cuts;
    };
    const std::vector<Case> cases = {
        {"short enough", {{1, 2}}, 10, 10, {}},
        {"no pause", {}, 25, 10, {10, 20}},
        {"the latest pause that fits", {{5, 6}, {7, 8}, {11, 12}}, 15, 10, {7.5}},
        {"a pause too early is not taken", {{2, 3}}, 15, 10, {10}},
        {"a pause past the limit is not taken", {{10, 12}}, 15, 10, {10}},
        {"each piece from the last cut", {{8, 9}, {16, 17}}, 25, 10, {8.5, 16.5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audio::detail::piece_cuts(c.pauses, c.duration, c.longest), c.cuts) << c.what;
    }
}

// The audio inside a request's file part.
std::string file_part(const RecordedRequest& r) {
    const std::string start = "\r\n\r\n";
    const auto disposition = r.body.find("name=\"file\"");
    const auto from = r.body.find(start, disposition) + start.size();
    const auto to = r.body.rfind("\r\n--");
    return r.body.substr(from, to - from);
}

std::string uploaded_name(const RecordedRequest& r) {
    const std::string key = "name=\"file\"; filename=\"";
    const auto at = r.body.find(key) + key.size();
    return r.body.substr(at, r.body.find('"', at) - at);
}

// Folders of this process's transcriptions still in the private temp folder.
std::vector<fs::path> work_left() {
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(util::private_temp_dir()))
        if (e.path().filename().string().starts_with("transcricao-")) left.push_back(e.path());
    return left;
}

class LongTranscription : public ::testing::Test {
  protected:
    void SetUp() override {
        endpoint_.base_url = fake_.base_url();
        endpoint_.timeout = std::chrono::seconds(10);
        // Each request is answered with one sentence a quarter second into its audio, named
        // by its place among the requests.
        fake_.set_reply_for([this](const RecordedRequest&) {
            const int n = ++answered_;
            return util::json_text(
                {{"segments", util::Json::array({{{"start", 0.25},
                                                  {"end", 0.75},
                                                  {"text", "parte " + std::to_string(n)}}})}});
        });
    }
    void TearDown() override { EXPECT_TRUE(work_left().empty()); }

    fs::path lecture() const {
        const fs::path file = dir_ / "aula.wav";
        testing::make_audio_file(file, testing::lecture_stretches());
        return file;
    }
    void set_cap(std::uint64_t bytes) {
        endpoint_.max_body_bytes = bytes;
        fake_.set_max_body(bytes);
    }
    Clips transcribe(const fs::path& file) {
        return audio::detail::transcrever_arquivo(endpoint_, file, kKey, std::nullopt,
                                                  audio::GROQ_DEFAULT_MODEL);
    }

    TempDir dir_;
    FakeGroq fake_;
    std::atomic<int> answered_{0};
    audio::detail::GroqEndpoint endpoint_;
};

TEST_F(LongTranscription, UnderTheCapTheFileGoesAsItIsAndAboveItCompact) {
    const fs::path file = dir_ / "fala.wav";
    testing::make_audio_file(file, {{20000, true}});  // about 1.7 MB of PCM
    const std::string bytes = testing::read_file(file);

    set_cap(4 * 1024 * 1024);
    EXPECT_EQ(transcribe(file).size(), 1u);
    set_cap(1024 * 1024);
    EXPECT_EQ(transcribe(file).size(), 1u);

    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(uploaded_name(requests[0]), "audio.wav");
    EXPECT_EQ(file_part(requests[0]), bytes);
    EXPECT_EQ(uploaded_name(requests[1]), "audio.ogg");
    EXPECT_EQ(requests[1].header("Content-Type").value_or("").find("multipart/form-data"), 0u);
    const fs::path sent = dir_ / "enviado.ogg";
    testing::write_file(sent, file_part(requests[1]));
    const auto info = testing::probe(sent);
    EXPECT_EQ(info.codec, "opus");
    EXPECT_EQ(info.channels, 1);
    EXPECT_NEAR(info.duration, 20.0, 0.1);
}

TEST_F(LongTranscription, PastTheCapEvenCompactItGoesInPiecesCutAtPausesAndJoined) {
    const fs::path file = lecture();
    set_cap(120 * 1024);

    const Clips clips = transcribe(file);
    const auto requests = fake_.requests();
    ASSERT_GE(requests.size(), 3u);
    ASSERT_EQ(clips.size(), requests.size());

    double piece_start = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        // Every piece fits; the fake would have refused it otherwise.
        EXPECT_LE(requests[i].body.size(), 120u * 1024u);
        EXPECT_EQ(uploaded_name(requests[i]), "audio.ogg");
        // The sentences come in order, each shifted by where its piece starts. The pieces'
        // probed lengths each miss the few milliseconds that an Opus decoder skips at a
        // stream's start, so their sum falls behind by that much per piece.
        const double tolerance = 0.03 + 0.01 * static_cast<double>(i);
        EXPECT_EQ(clips[i].text, "parte " + std::to_string(i + 1));
        EXPECT_NEAR(clips[i].start, piece_start + 0.25, tolerance) << i;
        EXPECT_NEAR(clips[i].end, piece_start + 0.75, tolerance) << i;
        // Each piece after the first starts inside a pause, never in the middle of a sound.
        if (i > 0) {
            const double into_period = std::fmod(piece_start, 10.0);
            EXPECT_GT(into_period, 9.0 - 0.03) << "piece " << i + 1 << " at " << piece_start;
        }
        const fs::path piece = dir_ / ("parte" + std::to_string(i) + ".ogg");
        testing::write_file(piece, file_part(requests[i]));
        piece_start += testing::probe(piece).duration;
    }
    EXPECT_NEAR(piece_start, 120.0, 0.2);
}

TEST_F(LongTranscription, APieceThatFailsFailsTheWholeAndNamesThePiece) {
    const fs::path file = lecture();
    set_cap(120 * 1024);
    // The second piece gets an answer that is not the service's.
    fake_.set_reply_for([this](const RecordedRequest&) -> std::string {
        return ++answered_ == 2 ? "não é json"
                                : R"({"segments": [{"start": 0, "end": 1, "text": "a"}]})";
    });
    try {
        transcribe(file);
        ADD_FAILURE() << "a failed piece gave a result";
    } catch (const AudioError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Falha na transcrição da parte 2 de ", 0), 0u) << message;
        EXPECT_NE(message.find("a resposta não é JSON válido"), std::string::npos) << message;
    }
    // Nothing is sent after the failed piece.
    EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(LongTranscription, WithoutAKeyNothingIsPrepared) {
    const fs::path file = dir_ / "fala.wav";
    testing::make_audio_file(file, {{20000, true}});
    set_cap(64 * 1024);
    try {
        audio::detail::transcrever_arquivo(endpoint_, file, "", std::nullopt,
                                           audio::GROQ_DEFAULT_MODEL);
        ADD_FAILURE() << "no AudioError";
    } catch (const AudioError& e) {
        EXPECT_EQ(std::string(e.what()), audio::GROQ_MSG_NO_KEY);
        EXPECT_EQ(e.kind(), audio::ErrorKind::key);
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(LongTranscription, DecodedAudioGoesCompactAndInPiecesUnderTheCap) {
    const auto decoded = audio::audio_carregado(lecture());
    // Under the cap: one compact request, even though the PCM itself is far above it.
    set_cap(4 * 1024 * 1024);
    EXPECT_EQ(audio::detail::transcribe_pcm(endpoint_, *decoded, kKey, std::nullopt,
                                            audio::GROQ_DEFAULT_MODEL)
                  .size(),
              1u);
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(uploaded_name(requests[0]), "audio.ogg");
    const fs::path sent = dir_ / "enviado.ogg";
    testing::write_file(sent, file_part(requests[0]));
    const auto info = testing::probe(sent);
    EXPECT_EQ(info.codec, "opus");
    EXPECT_EQ(info.channels, 1);
    EXPECT_NEAR(info.duration, 120.0, 0.1);

    // Past the cap even compact: pieces, each under it, joined in order.
    set_cap(120 * 1024);
    const Clips clips = audio::detail::transcribe_pcm(endpoint_, *decoded, kKey, std::nullopt,
                                                      audio::GROQ_DEFAULT_MODEL);
    requests = fake_.requests();
    ASSERT_GE(requests.size(), 4u);
    ASSERT_EQ(clips.size(), requests.size() - 1);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_LE(requests[i].body.size(), 120u * 1024u);
        EXPECT_EQ(uploaded_name(requests[i]), "audio.ogg");
        EXPECT_EQ(clips[i - 1].text, "parte " + std::to_string(i + 1));
        if (i > 1) {
            EXPECT_GT(clips[i - 1].start, clips[i - 2].end);
        }
    }

    // Without a key nothing is encoded or sent.
    try {
        audio::detail::transcribe_pcm(endpoint_, *decoded, "", std::nullopt,
                                      audio::GROQ_DEFAULT_MODEL);
        ADD_FAILURE() << "no AudioError";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.kind(), audio::ErrorKind::key);
    }
    EXPECT_EQ(fake_.requests().size(), requests.size());
}

}  // namespace
}  // namespace marloft
