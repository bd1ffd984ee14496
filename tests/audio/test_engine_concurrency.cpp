// Several detections at once, as request threads run them: each has its own ffmpeg and ffprobe,
// and the tool paths they all rewrite are the only thing shared.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio/speech.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace a = marloft::audio;
using a::SpeechBlocks;
using marloft::testing::make_audio_file;
using marloft::testing::TempDir;

namespace {
const std::vector<marloft::testing::Stretch> kThreePhrases = {
    {2000, true}, {1000, false}, {3000, true}, {1500, false}, {2500, true}};
}

TEST(RealFfmpegConcurrency, DetectionsSideBySide) {
    TempDir tmp;
    make_audio_file(tmp / "fala.wav", kThreePhrases);
    make_audio_file(tmp / "fala.mp3", kThreePhrases);
    const SpeechBlocks wav = a::detectar_fala(tmp / "fala.wav", 0.5, std::nullopt);
    const SpeechBlocks mp3 = a::detectar_fala(tmp / "fala.mp3", 0.5, std::nullopt);
    std::vector<SpeechBlocks> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] =
                a::detectar_fala(tmp / (i % 2 ? "fala.mp3" : "fala.wav"), 0.5, std::nullopt);
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 ? mp3 : wav);
}
