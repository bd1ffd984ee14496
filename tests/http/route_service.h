// The service that the route tests talk to over real HTTP (processing, preview, export,
// folders, subtitles): one service per test process on a free
// port of 127.0.0.1, a private temp folder (TMPDIR), home folder (HOME) and per-user folder
// (APPDATA), no Secret Service (the legacy key file under APPDATA decides the key), and a local
// fake of the transcription service. All of that is set up once, before the server's first
// thread exists, and never changed afterwards. Test threads only; the helpers are stateless.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_groq.h"
#include "support/http_client.h"
#include "util/json_text.h"

namespace marloft::testing {

struct RouteService {
    std::filesystem::path base;          // everything below is inside it
    std::filesystem::path tmp;           // TMPDIR: temp copies and previews land here
    std::filesystem::path home;          // HOME: default export folders
    std::filesystem::path appdata;       // APPDATA: the legacy key file
    std::filesystem::path root;          // the service's own folder (error log)
    std::filesystem::path media;         // audio made once for the tests
    std::filesystem::path ffmpeg_calls;  // one line per run of ffmpeg or ffprobe
    FakeGroq* groq = nullptr;
    int port = 0;

    // tone 3.0 s, silence 1.0 s, tone 2.5 s, silence 1.0 s, tone 2.0 s (9.5 s, 44.1 kHz mono WAV)
    std::filesystem::path speech;
    std::filesystem::path silence;  // 3 s of digital silence
};

// The process's service, set up on first use.
const RouteService& route_service();

HttpClient client();

// Settings that give the three tones of `speech` as three clips at pauses.
inline constexpr const char* kThreeClips =
    R"({"target_duration": 1, "min_duration": 0.5, "max_duration": 5})";

// Every byte outside [A-Za-z0-9-_.~] as %XX.
std::string url_encode(std::string_view text);

// POST /api/processar (or another upload route) with "nome" and "cfg" given when set, both
// URL-encoded, and the file's bytes as the body.
HttpReply upload(const std::string& bytes, const std::optional<std::string>& nome,
                 const std::optional<std::string>& cfg,
                 const std::string& route = "/api/processar");
// The same with the query string written by the caller.
HttpReply upload_raw_query(const std::string& bytes, const std::string& query,
                           const std::string& route = "/api/processar");

// A reply's body parsed (ordered, as sent); fails the test when it is not a JSON 200.
util::Json json_of(const HttpReply& reply);

// POST a JSON body (its text as given).
HttpReply post_json(const std::string& route, const std::string& body);

// A session made from `speech` with kThreeClips: its token and its clips as the reply gives them.
struct ThreeClips {
    std::string token;
    util::Json clips;
};
ThreeClips three_clip_cut(const std::string& nome = "Entrevista.wav");
// The same, its token alone.
std::string three_clip_session(const std::string& nome = "Entrevista.wav");

// A session made by the subtitle route (no audio), its cues from the fake service: its token.
std::string subtitle_session(const std::string& nome = "Entrevista.mp3");
// A session made in the transcription mode of processing with kThreeClips: three clips with
// texts "um", "dois", "três".
std::string transcribed_session(const std::string& nome = "Entrevista.wav");

// Temp copies now in the temp folder ("marloft_" + 32 hex digits + extension).
// The service's own folder for upload copies, inside route_service().tmp.
std::filesystem::path run_temp();
std::vector<std::string> temp_copies();
// Files of a preview in the temp folder ("marloft_prev_..."): previews are served from memory,
// so there should be none, of a live session or of a dropped one.
std::vector<std::string> preview_files();

// The error log's text ("" when there is none), and the number of records with that tag.
std::string error_log();
std::size_t log_records(const std::string& log, const std::string& tag);

// Every run of ffmpeg and ffprobe so far, one line of arguments each.
std::string ffmpeg_calls();
// Whether ffmpeg_calls() sees the calls: not on Windows, which has no shell script to put
// between the service and the real tools.
bool ffmpeg_calls_recorded();
// Skips the test when the calls of ffmpeg are not recorded here.
#define SKIP_UNLESS_FFMPEG_CALLS_RECORDED()                                                      \
    if (::marloft::testing::ffmpeg_calls_recorded()) {                                           \
    } else                                                                                       \
        GTEST_SKIP() << "the calls of ffmpeg are counted through a shell script, which Windows " \
                        "does not run"

// The legacy key file: written with `key`, or removed when nullopt.
void set_legacy_key(const std::optional<std::string>& key);

}  // namespace marloft::testing
