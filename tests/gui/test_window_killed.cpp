// The window program killed outright (SIGKILL) two seconds after an edit, then started again with
// the same file: the page offers to continue, and continuing brings the edit back. The program
// runs as a process of its own (build/marloft FILE) with a data folder of its own; its page is
// driven through WebEngine's DevTools protocol, which QTWEBENGINE_REMOTE_DEBUGGING opens on a
// loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/utf8_path.h"

extern char** environ;

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using util::Json;

// A loopback port that nothing listens on at the moment.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// build/marloft FILE, with `extra` added to this process's environment; killed with SIGKILL
// when dropped still running.
class WindowProgram {
  public:
    WindowProgram(const fs::path& file, const std::vector<std::string>& extra) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        for (const auto& e : extra) env_text.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = (build_root() / "marloft").string();
        std::string argument = file.string();
        std::vector<char*> argv = {program.data(), argument.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~WindowProgram() { kill_now(); }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    bool started() const { return pid_ > 0; }

    // SIGKILL: no event loop, no page unload, no chance to save anything more.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// The page of a running window, through the DevTools protocol: scripts evaluated in it, their
// values returned as JSON. Test thread only.
class DevToolsPage {
  public:
    // Waits until the program lists a page of its local service, and connects to it.
    explicit DevToolsPage(int port) : port_(port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string target;
        while (target.empty() && std::chrono::steady_clock::now() < deadline) {
            try {
                for (const auto& t : Json::parse(get("/json/list")))
                    if (t.value("type", "") == "page" &&
                        t.value("url", "").starts_with("http://127.0.0.1:"))
                        target = t.value("webSocketDebuggerUrl", "");
            } catch (const std::exception&) {
                // Not listening yet.
            }
            if (target.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (target.empty()) throw std::runtime_error("the window listed no page of its service");
        const std::string path = target.substr(target.find("/devtools/"));
        tcp::resolver resolver(io_);
        boost::asio::connect(socket_.next_layer(),
                             resolver.resolve("127.0.0.1", std::to_string(port_)));
        const timeval wait{30, 0};
        ::setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait,
                     sizeof wait);
        socket_.handshake("127.0.0.1:" + std::to_string(port_), path);
    }

    // The value of `expression` (a promise is waited for); null when it threw.
    Json evaluate(const std::string& expression) {
        const int id = ++calls_;
        const Json call = {
            {"id", id},
            {"method", "Runtime.evaluate"},
            {"params",
             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
        socket_.write(boost::asio::buffer(call.dump()));
        for (;;) {
            beast::flat_buffer buffer;
            socket_.read(buffer);
            const Json reply = Json::parse(beast::buffers_to_string(buffer.data()));
            if (reply.value("id", 0) != id) continue;  // an event
            const Json& result = reply["result"];
            if (result.contains("exceptionDetails")) return nullptr;
            return result["result"].value("value", Json(nullptr));
        }
    }

    // Waits until `expression` is true in the page.
    bool until(const std::string& expression,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (evaluate(expression) == true) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    std::string get(const std::string& target) {
        beast::tcp_stream stream(io_);
        tcp::resolver resolver(io_);
        stream.connect(resolver.resolve("127.0.0.1", std::to_string(port_)));
        beast::http::request<beast::http::empty_body> request(beast::http::verb::get, target, 11);
        request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port_));
        beast::http::write(stream, request);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> response;
        beast::http::read(stream, buffer, response);
        return response.body();
    }

    int port_;
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> socket_{io_};
    int calls_ = 0;
};

const char* const kName = "document.querySelector('.clip .clip-name')?.value";

TEST(KilledWindow, ComesBackWithTheOfferAndTheEditAfterSigkill) {
    TempDir dir;
    const fs::path audio = dir / "Entrevista longa.wav";
    make_audio_file(audio, {{1500, true}, {500, false}, {1500, true}});
    fs::create_directories(dir / "appdata");
    fs::create_directories(dir / "config");
    const auto run = [&](int port) {
        return std::make_unique<WindowProgram>(
            audio, std::vector<std::string>{
                       "APPDATA=" + (dir / "appdata").string(),
                       "XDG_CONFIG_HOME=" + (dir / "config").string(),
                       "QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(port)});
    };

    int port = free_port();
    auto program = run(port);
    ASSERT_TRUE(program->started());
    {
        DevToolsPage page(port);
        ASSERT_TRUE(page.until("document.getElementById('cut-drop')?.dataset.empty === 'false'"));
        page.evaluate(
            "document.querySelector('input[name=mode][value=fixed]').click();"
            "document.getElementById('cut-fixed').value = '1';"
            "document.getElementById('cut-submit').click();");
        ASSERT_TRUE(page.until("document.querySelectorAll('.clip').length === 4"));
        page.evaluate(
            "const i = document.querySelector('.clip .clip-name');"
            "i.value = 'antes do fim';"
            "i.dispatchEvent(new Event('input', {bubbles: true}));");
        ASSERT_EQ(page.evaluate(kName), "antes do fim");
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    program->kill_now();

    port = free_port();
    program = run(port);
    ASSERT_TRUE(program->started());
    DevToolsPage page(port);
    ASSERT_TRUE(page.until("!document.getElementById('resume-offer').hidden"))
        << page.evaluate("document.getElementById('banners').textContent").dump();
    EXPECT_EQ(page.evaluate("document.getElementById('resume-text').textContent.split(',')[0]"),
              "Continuar de onde parou? 4 trechos");
    page.evaluate("document.getElementById('resume-go').click()");
    ASSERT_TRUE(
        page.until("/^Projeto restaurado/.test("
                   "document.getElementById('edit-status').textContent)"));
    EXPECT_EQ(page.evaluate(kName), "antes do fim");
    EXPECT_EQ(page.evaluate("document.querySelectorAll('.clip').length"), 4);
}

}  // namespace
}  // namespace marloft::testing
