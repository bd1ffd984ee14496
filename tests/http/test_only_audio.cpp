// What reaches the transcription service from POST /api/legenda and the transcription mode of
// POST /api/processar, over real HTTP against the local fake: a text, an image, a document or a
// video without sound is refused here with a message of its own and nothing is sent; a video, or
// a sound beside a cover picture, goes as its audio alone (Ogg with one Opus stream, checked with
// ffprobe on what the fake received); plain audio goes as it is, under its own format's name.
// Real ffmpeg on files made at test time.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "audio/media_probe.h"
#include "audio/tools.h"
#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/json_values.h"
#include "util/launcher.h"
#include "util/private_temp.h"
#include "util/utf8.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

const std::string kWhisper =
    R"({"mode": "whisper", "target_duration": 1, "min_duration": 0.5, "max_duration": 5})";

// Made once per test process with the real ffmpeg, in the service's media folder. Empty when
// this ffmpeg has no generator of test pictures (the audio-only build the Windows tests run),
// which the cases it would have made then say.
fs::path made(const std::string& name, const std::vector<std::string>& inputs_and_options) {
    const fs::path path = route_service().media / name;
    if (fs::exists(path)) return path;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), inputs_and_options.begin(), inputs_and_options.end());
    argv.push_back(path.string());
    const auto run = util::run_captured(argv);
    if (run.exit_code != 0 && run.err.find("Unknown input format: 'lavfi'") != std::string::npos) {
        std::cerr << "note: this ffmpeg cannot make " << name
                  << " (no lavfi); its case is left out\n";
        return {};
    }
    if (run.exit_code != 0) throw std::runtime_error("ffmpeg could not make " + name + run.err);
    return path;
}

// Whether this ffmpeg has the demuxer `name`: a build for audio alone has no "tty", which is
// what names a text file a text, so such a file is told as no audio at all.
bool has_demuxer(const std::string& name) {
    const auto run = util::run_captured({"ffmpeg", "-hide_banner", "-demuxers"});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string flags, demuxer;
        if (words >> flags >> demuxer && demuxer == name) return true;
    }
    return false;
}

fs::path picture() {
    return made("imagem.png", {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"});
}

fs::path text_file(const std::string& name) {
    const fs::path path = route_service().media / name;
    std::string text;
    while (text.size() < 15000)
        text += "Ata da reunião de quinta-feira: presentes, pauta e votos.\n";
    write_file(path, text);
    return path;
}

// The audio inside a request's file part, and the name it was given there.
std::string file_part(const RecordedRequest& r) {
    const auto disposition = r.body.find("name=\"file\"");
    const auto from = r.body.find("\r\n\r\n", disposition) + 4;
    return r.body.substr(from, r.body.rfind("\r\n--") - from);
}
std::string uploaded_name(const RecordedRequest& r) {
    const std::string key = "name=\"file\"; filename=\"";
    const auto at = r.body.find(key) + key.size();
    return r.body.substr(at, r.body.find('"', at) - at);
}

// ffprobe's container and streams of a file: "ogg: audio opus", "mov,mp4,...: video h264, ...".
std::string streams_of(const fs::path& file) {
    const auto run = util::run_captured(
        {"ffprobe", "-v", "error", "-show_entries",
         "format=format_name:stream=codec_type,codec_name", "-of", "json", file.string()},
        true);
    const Json info = util::parse_json(run.out);
    std::string out = info.value("format", Json::object()).value("format_name", "?") + ":";
    for (const Json& stream : info.value("streams", Json::array()))
        out += (out.back() == ':' ? " " : ", ") + stream.value("codec_type", "?") + " " +
               stream.value("codec_name", "?");
    return out;
}

class OnlyAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        route_service();
        set_legacy_key("gsk_teste");
        route_service().groq->set_reply(
            200, R"({"segments": [{"start": 0.0, "end": 1.5, "text": "olá"}]})");
    }
    void TearDown() override { EXPECT_TRUE(temp_copies().empty()); }

    // What the fake received for one upload through `route`, and the reply.
    struct Sent {
        Json reply;
        std::vector<RecordedRequest> requests;
    };
    Sent send(const fs::path& file, const std::string& nome, const std::string& route,
              const std::string& cfg) {
        const std::size_t before = route_service().groq->requests().size();
        Sent sent;
        sent.reply = json_of(upload(read_file(file), nome, cfg, route));
        const auto all = route_service().groq->requests();
        sent.requests.assign(all.begin() + static_cast<long>(before), all.end());
        return sent;
    }
};

struct Route {
    std::string path, cfg, prefix;
};
const std::vector<Route> kRoutes = {
    {"/api/legenda", "{}", ""},
    {"/api/processar", kWhisper, "Falha no processamento: "},
};

TEST_F(OnlyAudio, WhatIsNotAudioIsRefusedHereAndNothingIsSent) {
    struct Case {
        std::string what;
        fs::path file;
        std::string nome;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The cut tab's own refusal of a text: its demuxer is none of an upload's.
        {"a text", text_file("documento.txt"), "documento.txt",
         has_demuxer("tty") ? audio::kUnacceptedFormat : audio::kNotAudio},
        {"an image", picture(), "imagem.png", audio::kUnacceptedFormat},
        {"a document", text_file("documento.pdf"), "documento.pdf", audio::kNotAudio},
        {"a text renamed as MP3", text_file("documento-renomeado.mp3"), "musica.mp3",
         audio::kNotAudio},
        {"a video without sound",
         made("mudo.mp4",
              {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v", "mpeg4"}),
         "mudo.mp4", audio::kNoAudioTrack},
    };
    // A document, as far as any demuxer can tell: a PDF's first bytes.
    write_file(route_service().media / "documento.pdf",
               "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    for (const auto& c : cases) {
        if (c.file.empty()) continue;
        for (const auto& route : kRoutes) {
            const std::string what = c.what + " through " + route.path;
            const Sent sent = send(c.file, c.nome, route.path, route.cfg);
            EXPECT_EQ(sent.reply.value("error", ""), route.prefix + c.message) << what;
            EXPECT_TRUE(sent.requests.empty()) << what;
            // No temp name in what the user reads.
            EXPECT_EQ(util::json_text(sent.reply).find(util::private_temp_dir().string()),
                      std::string::npos)
                << what;
        }
    }
    // The cut tab refuses them too, in its other modes.
    for (const std::string cfg : {R"({})", R"({"mode": "fixed"})"}) {
        const Json reply = json_of(
            upload(read_file(route_service().media / "documento.pdf"), "documento.pdf", cfg));
        EXPECT_EQ(reply.value("error", ""),
                  std::string("Falha no processamento: ") + audio::kNotAudio)
            << cfg;
    }
}

TEST_F(OnlyAudio, AVideoOrACoverPictureGoesAsItsAudioAloneCompact) {
    if (picture().empty()) GTEST_SKIP() << "this ffmpeg cannot make a picture or a video";
    const fs::path tone = route_service().media / "tom-2s.mp3";
    if (!fs::exists(tone)) make_audio_file(tone, {{2000, true}});
    struct Case {
        std::string what;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {"a video with sound",
         made("video.mp4",
              {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"})},
        {"an MP3 with a cover picture",
         made("capa.mp3", {"-i", tone.string(), "-i", picture().string(), "-map", "0:a", "-map",
                           "1:v", "-c", "copy", "-disposition:v", "attached_pic"})},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        for (const auto& route : kRoutes) {
            const std::string what = c.what + " through " + route.path;
            const Sent sent = send(c.file, c.file.filename().string(), route.path, route.cfg);
            EXPECT_FALSE(sent.reply.contains("error"))
                << what << ": " << util::json_text(sent.reply);
            ASSERT_EQ(sent.requests.size(), 1u) << what;
            EXPECT_EQ(uploaded_name(sent.requests[0]), "audio.ogg") << what;
            const fs::path received = dir / "recebido.ogg";
            write_file(received, file_part(sent.requests[0]));
            // One stream, Opus audio, in Ogg: no picture, no video.
            EXPECT_EQ(streams_of(received), "ogg: audio opus") << what;
            const ProbeInfo info = probe(received);
            EXPECT_EQ(info.channels, 1) << what;
            EXPECT_NEAR(info.duration, 2.0, 0.1) << what;
        }
    }
}

TEST_F(OnlyAudio, PlainAudioGoesAsItIsUnderItsFormatsName) {
    struct Case {
        std::string file, name;
    };
    const std::vector<Case> cases = {
        {"simples.mp3", "audio.mp3"},
        {"simples.wav", "audio.wav"},
        {"simples.flac", "audio.flac"},
        {"simples.m4a", "audio.m4a"},
        {"simples.ogg", "audio.ogg"},
        // Audio, but in a form the service is not known to read: made compact.
        {"simples.aiff", "audio.ogg"},
    };
    for (const auto& c : cases) {
        const fs::path file = route_service().media / c.file;
        if (!fs::exists(file)) make_audio_file(file, {{1500, true}});
        // Named otherwise on purpose: the content decides, not the name.
        const Sent sent = send(file, "gravacao.mp3", "/api/legenda", "{}");
        ASSERT_EQ(sent.requests.size(), 1u) << c.file << ": " << util::json_text(sent.reply);
        EXPECT_EQ(uploaded_name(sent.requests[0]), c.name) << c.file;
        if (c.name != "audio.ogg" || c.file == "simples.ogg") {
            EXPECT_EQ(file_part(sent.requests[0]), read_file(file)) << c.file;
        }
    }
}

}  // namespace
}  // namespace marloft::testing
