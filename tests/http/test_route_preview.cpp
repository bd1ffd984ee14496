// GET /api/preview/TOKEN/INDEX over real HTTP: the paths that name no clip, the index text as
// sent, the WAV that comes back and no file of it left in the temp folder, and the access cookie of
// the page's audio element, which fetches previews and nothing else.
#include <gtest/gtest.h>

#include "http/route_service.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Ten one-second clips (the last one half a second): enough for an index of two digits' worth.
std::string ten_clip_session() {
    // The file lasts 9.5 s, so blocks of 1 s give clips 0 to 8 of a full second and clip 9 from
    // 9.0 to 9.5 s.
    const Json reply = json_of(upload(read_file(route_service().speech), "fala.wav",
                                      R"({"mode": "fixed", "target_duration": 1})"));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(reply["clips"].size(), 10u);
    return reply.value("token", "");
}

TEST(Preview, PathsThatNameNoClipAre404) {
    const std::string token = ten_clip_session();
    // With ten clips 9 is the last index, so 10 is the first past the end; the twenty nines do not
    // fit in 64 bits. %31 would decode to 1, a clip that exists: its 404 shows that the index is
    // read undecoded. The last entry cuts a good token to 31 digits. The explicit std::string on
    // one path is needed because a braced list in a range-for must have a single element type.
    for (const std::string& path :
         {"/api/preview/" + token, "/api/preview/" + token + "/", "/api/preview/" + token + "/1/x",
          "/api/preview/" + token + "/-1", "/api/preview/" + token + "/10",
          "/api/preview/" + token + "/um", "/api/preview/" + token + "/1.0",
          "/api/preview/" + token + "/%31", "/api/preview/" + token + "/99999999999999999999",
          "/api/preview/" + std::string(32, '0') + "/0", std::string("/api/preview/x/0"),
          "/api/preview/" + token.substr(0, 31) + "/0"}) {
        const auto reply = client().get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << path;
    }
}

TEST(Preview, SendsTheClipOfTheIndexTextAsAWav) {
    const std::string token = ten_clip_session();
    const TempDir dir;
    struct Case {
        std::string path;
        int index;
        double seconds;
    };
    // Leading zeros and a plus sign are accepted and empty path segments are skipped. The query
    // changes neither format nor length: with formato=mp3 clip 9 is still a WAV of 0.5 s.
    const std::vector<Case> cases = {
        {"/api/preview/" + token + "/007", 7, 1.0},
        {"/api/preview/" + token + "/7", 7, 1.0},
        {"/api/preview/" + token + "/+7", 7, 1.0},
        {"/api/preview/" + token + "/9?formato=mp3&fade=200", 9, 0.5},
        {"/api/preview//" + token + "//0//", 0, 1.0},
    };
    std::string seven;
    for (const auto& c : cases) {
        const auto reply = client().get(c.path);
        ASSERT_EQ(reply.status, 200) << c.path << ": " << reply.body.substr(0, 200);
        EXPECT_EQ(reply.header("Content-Type"), "audio/wav");
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
        write_file(dir / "got.wav", reply.body);
        const ProbeInfo info = probe(dir / "got.wav");
        EXPECT_EQ(info.codec, "pcm_s16le") << c.path;
        EXPECT_NEAR(info.duration, c.seconds, 0.001) << c.path;
        EXPECT_EQ(info.sample_rate, 44100);
        if (c.index == 7 && seven.empty()) seven = reply.body;
        if (c.index == 7) {
            EXPECT_EQ(reply.body, seven) << c.path << ": 007, 7 and +7 name one clip";
        }
    }
    EXPECT_TRUE(preview_files().empty());
}

TEST(Preview, IsAPlainCutWithoutFadesAndTheSameBytesEachTime) {
    const std::string token = ten_clip_session();
    const auto first = client().get("/api/preview/" + token + "/2");
    const auto second = client().get("/api/preview/" + token + "/2");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, second.body);
    // 1 s of a 440 Hz tone at half scale from 2.0 s: a fade would start at silence. The first
    // 2 ms already reach close to the tone's peak.
    const std::size_t data = first.body.find("data") + 8;
    // The samples begin 8 bytes after the start of the chunk's name: 4 for "data" and 4 for its
    // size. The loop reads 88 samples of 2 bytes, 2 ms at 44100 Hz, and this check keeps those 176
    // bytes inside the body.
    ASSERT_LT(data + 2 * 88, first.body.size());
    int peak = 0;
    for (std::size_t i = 0; i < 88; ++i) {
        // WAV samples are little-endian: the low byte must be unsigned, and the high byte carries
        // the sign. Bytes 0x00 0x40 give 64 * 256 + 0 = 16384; 0xFF 0xFF give -256 + 255 = -1.
        const auto lo = static_cast<unsigned char>(first.body[data + 2 * i]);
        const auto hi = static_cast<signed char>(first.body[data + 2 * i + 1]);
        peak = std::max(peak, std::abs(hi * 256 + lo));
    }
    // Half scale is 16384, and a 440 Hz period lasts 2.27 ms, so 2 ms hold a crest. Under a linear
    // fade of 200 ms the gain would have reached only 1 % by then, far below 12000.
    EXPECT_GT(peak, 12000);
    EXPECT_TRUE(preview_files().empty());
}

TEST(Preview, ARangeRequestGetsThePartAskedFor) {
    const std::string token = ten_clip_session();
    const std::string path = "/api/preview/" + token + "/3";
    const auto whole = client().get(path);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    const std::string& all = whole.body;
    const std::string n = std::to_string(all.size());
    struct Case {
        std::string range;
        int status;
        std::string body;           // expected body for 200 and 206
        std::string content_range;  // expected Content-Range for 206 and 416
    };
    // Both ends of a range are inclusive, so 0-99 is 100 bytes. With a body of 88244 bytes, -10
    // would mean 88234-88243. An end past the body is cut to the last byte and still answered with
    // 206, and blanks around the equals sign are accepted. A start equal to the size is already
    // past the end, and -0 asks for no byte: both get 416.
    const std::vector<Case> cases = {
        {"bytes=0-99", 206, all.substr(0, 100), "bytes 0-99/" + n},
        // Across the end of the header into the samples.
        {"bytes=40-59", 206, all.substr(40, 20), "bytes 40-59/" + n},
        {"bytes=1000-", 206, all.substr(1000),
         "bytes 1000-" + std::to_string(all.size() - 1) + "/" + n},
        {"bytes=-10", 206, all.substr(all.size() - 10),
         "bytes " + std::to_string(all.size() - 10) + "-" + std::to_string(all.size() - 1) + "/" +
             n},
        {"bytes = 0-999999999", 206, all, "bytes 0-" + std::to_string(all.size() - 1) + "/" + n},
        {"bytes=" + n + "-", 416, "", "bytes */" + n},
        {"bytes=-0", 416, "", "bytes */" + n},
        // What a server may ignore is answered whole.
        {"bytes=0-9,20-29", 200, all, ""},
        {"bytes=9-2", 200, all, ""},
        {"items=0-9", 200, all, ""},
        {"bytes=x-9", 200, all, ""},
    };
    for (const auto& c : cases) {
        const auto reply = client().get(path, {{"Range", c.range}});
        ASSERT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.header("Content-Range").value_or(""), c.content_range) << c.range;
        if (c.status == 416) continue;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole binary
        // body.
        EXPECT_TRUE(reply.body == c.body) << c.range << ": " << reply.body.size() << " bytes";
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size())) << c.range;
    }
    EXPECT_TRUE(preview_files().empty());
}

TEST(Preview, ASubtitleSessionHasNoAudio) {
    const std::string token = subtitle_session();
    // Index 0 names a cue that exists, so the request gets past the index check and fails for want
    // of audio; that failure comes as JSON, not as a 404.
    const auto reply = client().get("/api/preview/" + token + "/0");
    const Json body = json_of(reply);
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body.value("kind", ""), "failure");
    const std::string error = body.value("error", "");
    // rfind with position 0 tests for a prefix. "preview: " has 9 characters, so a size above 9
    // means that a reason follows it.
    EXPECT_EQ(error.rfind("preview: ", 0), 0u) << error;
    EXPECT_GT(error.size(), 9u);
    EXPECT_FALSE(fs::exists(run_temp() / ("marloft_prev_" + token + "_0.wav")));
    EXPECT_TRUE(preview_files().empty());
    // An index past its cues is still a 404.
    EXPECT_EQ(client().get("/api/preview/" + token + "/3").status, 404);
}

TEST(Preview, TheAccessCookieFetchesAPreviewAndNothingElse) {
    const std::string token = ten_clip_session();
    const std::string preview = "/api/preview/" + token + "/3";
    const std::string edit =
        R"({"token": ")" + token + R"(", "clips": [{"start": 0, "end": 1, "text": ""}]})";
    const std::string process = "/api/processar?nome=fala.wav&cfg=" + url_encode(kThreeClips);
    const std::string audio = read_file(route_service().speech);

    const HttpReply granted = client().post("/api/acesso");
    ASSERT_EQ(granted.status, 200) << granted.body;
    // Only the first part, name=value, goes back in a Cookie header; the attributes after it are
    // meant for the browser.
    const std::string cookie = cookie_parts(granted.header("Set-Cookie").value_or("")).front();
    // A cookie that carries the access key itself: it must not be taken in place of the granted
    // value, even for a preview.
    const std::string key_as_cookie =
        "marloft_key_" + std::to_string(route_service().port) + "=" + std::string(kTestAccessKey);
    ASSERT_NE(cookie, key_as_cookie);

    struct Case {
        std::string method, target, body, cookie;
        int keyed;   // the status with the key and no cookie
        int status;  // with the cookie and no key
    };
    // An unknown job is 404 with the key but 403 with the cookie, so access is decided before the
    // job is looked up.
    const std::vector<Case> cases = {
        {"GET", preview, "", cookie, 200, 200},
        {"GET", preview, "", key_as_cookie, 200, 403},
        // What the page reads besides the audio: with the key only.
        {"GET", "/api/progresso?job=x", "", cookie, 404, 403},
        {"GET", "/api/erros_srv", "", cookie, 200, 403},
        {"GET", "/api/visao_geral?token=" + token, "", cookie, 200, 403},
        {"GET", "/api/silencios?token=" + token, "", cookie, 200, 403},
        // A path that climbs out of the previews is still the preview route, which knows no
        // such clip.
        {"GET", "/api/preview/../erros_srv", "", cookie, 404, 404},
        {"POST", "/api/trechos", edit, cookie, 200, 403},
        {"POST", "/api/trechos", edit, key_as_cookie, 200, 403},
        {"POST", process, audio, cookie, 200, 403},
    };
    for (const auto& c : cases) {
        const std::string shown = c.method + " " + c.target.substr(0, 40) + " with " + c.cookie;
        const Headers length = {{"Content-Length", std::to_string(c.body.size())}};
        // The keyed request goes first to prove that the request itself works; a 403 afterwards
        // then comes from the access check and not from a bad target or body.
        const HttpReply keyed = client().request(c.method, c.target, length, c.body);
        ASSERT_EQ(keyed.status, c.keyed) << shown << ": " << keyed.body.substr(0, 200);
        Headers headers = length;
        headers.emplace_back("Cookie", c.cookie);
        // with_key("") drops the key that client() otherwise sends, which leaves the cookie as the
        // only credential.
        const HttpReply reply = client().with_key("").request(c.method, c.target, headers, c.body);
        EXPECT_EQ(reply.status, c.status) << shown << ": " << reply.body.substr(0, 200);
        if (c.status == 403) {
            EXPECT_NE(reply.body.find("chave de acesso"), std::string::npos) << shown;
        } else {
            if (c.status == 200) {
                EXPECT_EQ(reply.header("Content-Type"), "audio/wav") << shown;
            }
            EXPECT_EQ(reply.header("Content-Type"), keyed.header("Content-Type")) << shown;
            EXPECT_TRUE(reply.body == keyed.body) << shown;
        }
    }
}

}  // namespace
}  // namespace marloft::testing
