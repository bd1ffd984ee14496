// The service that the route tests talk to. See route_service.h.
#include "http/route_service.h"

#include <chrono>
#include <regex>

#include "support/audio_fixtures.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/private_temp.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"
#include "util/uuid.h"
#include "web_server/error_log.h"

namespace marloft::testing {
namespace fs = std::filesystem;

namespace {
// A missing tool stops the setup with an exception instead of leaving the route tests to fail one
// by one later.
std::string on_path(const std::string& tool) {
    if (auto found = util::find_on_path(tool)) return *found;
    throw std::runtime_error(tool + " is not on the search path");
}
}  // namespace

const RouteService& route_service() {
    // The static's initialiser runs once, even when several threads ask first, and the later calls
    // return the same object. If it throws, the static stays unset and the next call tries the
    // whole setup again under a new folder name.
    static const RouteService* made = [] {
        auto* r = new RouteService;  // lives as long as the server that uses its folders
        const fs::path made_base =
            fs::temp_directory_path() / ("marloft_routes_" + util::uuid4_hex().substr(0, 12));
        // create_directory returns false for a folder that is already there, so the tests refuse
        // to share one with another run.
        if (!fs::create_directory(made_base)) throw std::runtime_error("temp folder exists");
        // canonical needs an existing folder, hence its place after the creation. Every other path
        // is built from this one, so none of them goes through a symbolic link in the system's
        // temp path.
        r->base = fs::canonical(made_base);
        r->tmp = r->base / "tmp";
        r->home = r->base / "home";
        r->appdata = r->base / "appdata";
        r->root = r->base / "root";
        r->media = r->base / "media";
        for (const auto& d : {r->tmp, r->home, r->appdata, r->root / "www", r->media})
            fs::create_directories(d);
        write_file(r->root / "www" / "index.html", "<!doctype html>\n");

        // Set before any server thread exists; never changed afterwards.
        // TMPDIR on POSIX, TMP and TEMP on Windows; HOME, USERPROFILE likewise.
        const auto set = [](const char* name, const fs::path& value) {
            util::set_environment_variable(name, util::path_utf8(value));
        };
        // The base folder was chosen above from the old values; from here on temp_directory_path()
        // gives r->tmp.
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set(name, r->tmp);
        for (const char* name : {"HOME", "USERPROFILE"}) set(name, r->home);
        set("APPDATA", r->appdata);
        // No session bus and no display to start one: the key store has no entry, and the
        // legacy file under APPDATA alone decides the key.
        util::set_environment_variable("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        util::set_environment_variable("DISPLAY", std::nullopt);
#ifdef _WIN32
        // The real tools as they are: Windows runs no shell script in between.
        util::set_environment_variable("MARLOFT_FFMPEG", on_path("ffmpeg"));
#else
        // The real tools behind scripts that note each call, so that a test can tell whether
        // a request ran ffmpeg at all.
        r->ffmpeg_calls = r->base / "ffmpeg-calls.txt";
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            // "$*" joins the arguments into one line for the record, while "$@" hands them on
            // unchanged. exec puts the real tool in the shell's place, so the caller gets its exit
            // status and output directly. The tool's path is looked up now, and PATH is left
            // alone, so the script cannot end up calling itself.
            write_script(r->base / "tools" / tool,
                         "printf '%s\\n' \"$*\" >> " + shell_quote(r->ffmpeg_calls.string()) +
                             "\nexec " + shell_quote(on_path(tool)) + " \"$@\"\n");
        }
        set("MARLOFT_FFMPEG", r->base / "tools" / "ffmpeg");
#endif
        r->groq = new FakeGroq;
        util::set_environment_variable("MARLOFT_GROQ_URL", r->groq->base_url());

        r->speech = r->media / "speech.wav";
        make_audio_file(r->speech,
                        {{3000, true}, {1000, false}, {2500, true}, {1000, false}, {2000, true}});
        r->silence = r->media / "silence.wav";
        make_audio_file(r->silence, {{3000, false}});

        // Last, because the server needs the folders, the variables and the fake's address already
        // in place.
        r->port = start_test_server(r->root);
        return r;
    }();
    return *made;
}

// Asking for the port runs the setup if nothing has yet, so a test may start with any helper that
// sends a request.
HttpClient client() {
    return HttpClient(route_service().port, std::chrono::seconds(60));
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte above 127 in a signed char would give a negative index into hex.
    // For "ã", the bytes C3 A3, the first gives 12 and 3, and the whole becomes "%C3%A3".
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The query goes out exactly as given, so a test can send one that is badly encoded.
HttpReply upload_raw_query(const std::string& bytes, const std::string& query,
                           const std::string& route) {
    return client().post(query.empty() ? route : route + "?" + query, bytes);
}

// nullopt leaves a parameter out, while an empty string still sends it, as "nome=". With "a b" and
// "{}" the query is "nome=a%20b&cfg=%7B%7D"; cfg alone gets no "&" before it.
HttpReply upload(const std::string& bytes, const std::optional<std::string>& nome,
                 const std::optional<std::string>& cfg, const std::string& route) {
    std::string query;
    if (nome) query += "nome=" + url_encode(*nome);
    if (cfg) query += std::string(query.empty() ? "" : "&") + "cfg=" + url_encode(*cfg);
    return upload_raw_query(bytes, query, route);
}

// The expectations record a failure without stopping, so the body is still parsed and the caller
// goes on. A body that is not JSON comes back as a null value, which the session helpers then
// report as having no token.
util::Json json_of(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.raw.substr(0, 400);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    try {
        return util::Json::parse(reply.body);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not JSON: " << reply.body.substr(0, 400);
        return util::Json();
    }
}

HttpReply post_json(const std::string& route, const std::string& body) {
    return client().post(route, body, {{"Content-Type", "application/json"}});
}

ThreeClips three_clip_cut(const std::string& nome) {
    const util::Json reply = json_of(upload(read_file(route_service().speech), nome, kThreeClips));
    // The token is checked first, so the clips of an error reply are not looked at. The caller
    // then gets an empty token and a failed test.
    if (!reply.contains("token") || reply["clips"].size() != 3) {
        ADD_FAILURE() << "no three-clip session: " << util::json_text(reply);
        return {};
    }
    return {reply["token"].get<std::string>(), reply["clips"]};
}

std::string three_clip_session(const std::string& nome) {
    return three_clip_cut(nome).token;
}

namespace {
const char* kThreeSentences = R"({"segments": [{"start": 0.0, "end": 3.0, "text": " um"},
    {"start": 4.0, "end": 6.5, "text": "dois"}, {"start": 7.5, "end": 9.5, "text": "três "}]})";
}  // namespace

std::string subtitle_session(const std::string& nome) {
    // The key and the fake's answer must be ready before the upload that uses them. The key file
    // stays after the call, so a test that needs no key has to remove it itself.
    set_legacy_key("gsk_legado");
    route_service().groq->set_reply(200, kThreeSentences);
    const util::Json reply =
        json_of(upload(read_file(route_service().speech), nome, std::nullopt, "/api/legenda"));
    if (!reply.contains("token")) {
        ADD_FAILURE() << "no subtitle session: " << util::json_text(reply);
        return {};
    }
    return reply["token"].get<std::string>();
}

std::string transcribed_session(const std::string& nome) {
    set_legacy_key("gsk_legado");
    route_service().groq->set_reply(200, kThreeSentences);
    // The sentences last 3.0, 2.5 and 2.0 s, all within 0.5 to 5 s and above the target of 1 s, so
    // each can be a clip of its own.
    const std::string cfg = R"({"mode": "whisper", "target_duration": 1, "min_duration": 0.5,
        "max_duration": 5})";
    const util::Json reply = json_of(upload(read_file(route_service().speech), nome, cfg));
    if (!reply.contains("token") || reply["clips"].size() != 3) {
        ADD_FAILURE() << "no transcribed session: " << util::json_text(reply);
        return {};
    }
    return reply["token"].get<std::string>();
}

fs::path run_temp() {
    route_service();  // TMPDIR first
    return util::private_temp_dir();
}

namespace {
// regex_match compares the whole name, and only the folder's top level is read. The order of the
// names is unspecified.
std::vector<std::string> temp_names(const std::regex& pattern) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run_temp())) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, pattern)) names.push_back(name);
    }
    return names;
}
}  // namespace

std::vector<std::string> temp_copies() {
    // Preview files do not match, since the "p" of "prev" is not a hex digit.
    static const std::regex pattern("marloft_[0-9a-f]{32}(\\..*)?");
    return temp_names(pattern);
}

std::vector<std::string> preview_files() {
    static const std::regex pattern("marloft_prev_.*");
    return temp_names(pattern);
}

std::string error_log() {
    const fs::path log = route_service().root / std::string(web_server::ERROR_LOG_NAME);
    return fs::exists(log) ? read_file(log) : std::string();
}

std::size_t log_records(const std::string& log, const std::string& tag) {
    // The newline ties the tag to the start of a line, so the same text quoted inside a message is
    // not counted. The closing bracket keeps a tag from matching a longer one that begins with it.
    const std::string marker = "\n[" + tag + "] ";
    std::size_t n = 0;
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        ++n;
    return n;
}

bool ffmpeg_calls_recorded() {
    // The path is set only where the scripts are written, so it stays empty on Windows.
    return !route_service().ffmpeg_calls.empty();
}

std::string ffmpeg_calls() {
    // The file appears with the first recorded run; before that the text is empty.
    return fs::exists(route_service().ffmpeg_calls) ? read_file(route_service().ffmpeg_calls)
                                                    : std::string();
}

// An empty key still writes a file, which differs from nullopt. Removing a file that is not there
// is no error, so a test may clear the key without checking first.
void set_legacy_key(const std::optional<std::string>& key) {
    const fs::path folder = route_service().appdata / "Marloft";
    fs::create_directories(folder);
    if (key)
        write_file(folder / "groq_key.txt", *key);
    else
        fs::remove(folder / "groq_key.txt");
}

}  // namespace marloft::testing
