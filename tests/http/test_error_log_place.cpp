// Where the error log is written and read. An installed program's folder is not writable by the
// user who runs it; the log then goes to the user's data folder, and the route shows it from
// there. The real marloft-server is copied with its page into a folder laid out like the
// installed one and run by a user who may or may not write there (a user without rights when
// the tests run as root, since root may write anywhere).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/media_probe.h"
#include "support/http_client.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "web_server/error_log.h"

extern char** environ;

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;

// ---- the per-user folder ------------------------------------------------------------------

TEST(UserLogFolder, FollowsAppdataThenAnAbsoluteXdgDataHomeThenTheHomeFolder) {
    struct Case {
        const char* what;
        std::optional<std::string> appdata;
        std::optional<std::string> xdg_data_home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"APPDATA wins", "/u/appdata", "/u/data", "/u/appdata/Marloft"},
        {"XDG_DATA_HOME", std::nullopt, "/u/data", "/u/data/Marloft"},
        {"empty APPDATA is unset", "", "/u/data", "/u/data/Marloft"},
        {"relative XDG_DATA_HOME is ignored", std::nullopt, "data", "/u/home/.local/share/Marloft"},
        {"empty XDG_DATA_HOME is unset", std::nullopt, "", "/u/home/.local/share/Marloft"},
        {"neither", std::nullopt, std::nullopt, "/u/home/.local/share/Marloft"},
    };
    ScopedEnv home("HOME", "/u/home");
    for (const auto& c : cases) {
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
        EXPECT_EQ(web_server::user_log_folder(), c.expected) << c.what;
    }
}

// ---- the installed layout, with the real program ---------------------------------------------

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// marloft-server started on a free port with a given environment, as `nobody` when `as_nobody`;
// stopped and waited for when the object goes.
class ServerProcess {
  public:
    ServerProcess(const fs::path& program, const std::vector<std::string>& env, bool as_nobody) {
        std::vector<std::string> args;
        if (as_nobody) {
            args = {"setpriv", "--reuid=" + std::to_string(kNobody),
                    "--regid=" + std::to_string(kNoGroup), "--clear-groups", "--"};
        }
        args.insert(args.end(), {program.string(), "--port", "0"});
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_copy = env;
        std::vector<char*> envp;
        for (auto& e : env_copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned =
            ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + args.front());
        }
        try {
            port_ = read_port(out[0]);
        } catch (...) {
            ::close(out[0]);
            stop();
            throw;
        }
        ::close(out[0]);
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }

  private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // The first line the server prints: "... http://127.0.0.1:PORT/#key=KEY".
    static int read_port(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        const std::string address = "http://127.0.0.1:";
        const auto at = line.find(address);
        if (at == std::string::npos)
            throw std::runtime_error("the server did not say where it listens: " + line);
        return std::stoi(line.substr(at + address.size()));
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

// The application folder as the package installs it: the program, and app/www beside it.
struct InstalledCopy {
    TempDir dir;
    fs::path app_dir = dir / "lib/marloft";
    fs::path data = dir / "data";  // XDG_DATA_HOME
    fs::path home = dir / "home";  // HOME

    InstalledCopy() {
        const fs::path build = MARLOFT_BUILD_ROOT;
        fs::create_directories(app_dir / "app");
        fs::copy_file(build / "marloft-server", app_dir / "marloft-server");
        fs::copy(build / "app" / "www", app_dir / "app" / "www", fs::copy_options::recursive);
        fs::create_directories(data);
        fs::create_directories(home);
        // The folders on the way are searchable by everyone, as /usr/lib is.
        for (fs::path p = app_dir; p != dir.path().parent_path(); p = p.parent_path()) {
            fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec,
                            fs::perm_options::add);
        }
    }

    // The user's own folders belong to whoever runs the server.
    void give_user_folders_to(uid_t uid, gid_t gid) {
        for (const auto& p : {data, home}) {
            if (::chown(p.c_str(), uid, gid) != 0) throw std::runtime_error("chown failed");
        }
    }
};

std::string env_entry(const char* name, const std::string& value) {
    return std::string(name) + "=" + value;
}

TEST(ErrorLogPlace, IsTheProgramsFolderWhenWritableElseTheUsersDataFolder) {
    struct Case {
        const char* what;
        bool app_writable;
        bool with_xdg_data_home;
        fs::path log;  // where the record must land, relative to the copy's folder
    };
    const std::vector<Case> cases = {
        {"writable program folder", true, true, "lib/marloft/app/erros_servidor.log"},
        {"installed, XDG_DATA_HOME set", false, true, "data/Marloft/erros_servidor.log"},
        {"installed, XDG_DATA_HOME unset", false, false,
         "home/.local/share/Marloft/erros_servidor.log"},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledCopy copy;
        // Root may write anywhere, so the read-only case runs the server as a user without
        // rights on the copy; otherwise the folder itself is made read-only.
        const bool as_nobody = root && !c.app_writable;
        if (as_nobody) copy.give_user_folders_to(kNobody, kNoGroup);
        if (!root && !c.app_writable) {
            fs::permissions(copy.app_dir / "app", fs::perms::owner_write, fs::perm_options::remove);
        }

        const char* path = std::getenv("PATH");
        std::vector<std::string> env = {
            env_entry("HOME", copy.home.string()), env_entry("PATH", path ? path : "/usr/bin:/bin"),
            env_entry("MARLOFT_ACCESS_KEY", std::string(kTestAccessKey))};
        if (c.with_xdg_data_home) env.push_back(env_entry("XDG_DATA_HOME", copy.data.string()));
        ServerProcess server(copy.app_dir / "marloft-server", env, as_nobody);
        const HttpClient http(server.port());

        // Not audio: the probe refuses it, and the failure is logged.
        const HttpReply reply =
            http.post("/api/processar?nome=x.mp3&cfg=%7B%7D", "isto não é áudio");
        ASSERT_EQ(reply.status, 200) << reply.raw;
        EXPECT_EQ(util::Json::parse(reply.body).value("error", ""),
                  std::string("Falha no processamento: ") + audio::kNotAudio);

        const std::vector<fs::path> places = {"lib/marloft/app/erros_servidor.log",
                                              "data/Marloft/erros_servidor.log",
                                              "home/.local/share/Marloft/erros_servidor.log"};
        for (const auto& place : places) {
            EXPECT_EQ(fs::exists(copy.dir / place.string()), place == c.log) << place;
        }
        const std::string record = std::string("[PROCESSAR] ") + audio::kNotAudio + "\n";
        if (fs::exists(copy.dir / c.log.string())) {
            EXPECT_NE(read_file(copy.dir / c.log.string()).find(record), std::string::npos);
        }

        // The route shows the log from where it was written.
        const HttpReply shown = http.get("/api/erros_srv");
        ASSERT_EQ(shown.status, 200) << shown.raw;
        EXPECT_NE(util::Json::parse(shown.body).value("erros", "").find(record), std::string::npos)
            << shown.body;
    }
}

}  // namespace
}  // namespace marloft::testing
