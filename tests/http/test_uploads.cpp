// Uploads that the service cannot keep, over a real socket: a temp folder on a small disk (a
// tmpfs mounted for the test, so it needs root; skipped otherwise), a disk that fills while the
// body arrives, and a name too long for the temp copy. Each gets its route's error reply, and
// no temp copy is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/json_text.h"

namespace marloft::web_server {
namespace {

namespace fs = std::filesystem;
using marloft::testing::HttpClient;
using marloft::testing::HttpReply;
using marloft::testing::RawConnection;
using namespace std::chrono_literals;

constexpr std::uintmax_t kDiskBytes = 2 * 1024 * 1024;

// A 2 MiB tmpfs as the system temp folder of this process, and the service on it.
struct SmallDisk {
    testing::TempDir temp;
    fs::path mount_point = temp / "tmp";
    bool mounted = false;
    int port = 0;

    SmallDisk() {
        fs::create_directories(mount_point);
        const std::string options = "size=" + std::to_string(kDiskBytes) + ",mode=1777";
        mounted = ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted) return;
        // The process ends without destructors for the service's sake; the mount must not
        // outlive it.
        static const std::string mounted_at = mount_point.string();
        static const std::string made = temp.path().string();
        std::atexit([] {
            ::umount2(mounted_at.c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(made, ec);
        });
        ::setenv("TMPDIR", mount_point.c_str(), 1);
        fs::create_directories(temp / "root" / "www");
        port = testing::start_test_server(temp / "root");
    }
};

SmallDisk& disk() {
    static SmallDisk* d = new SmallDisk;
    return *d;
}

// Every regular file under the temp folder whose name starts with "marloft".
std::vector<fs::path> leftovers() {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(disk().mount_point)) {
        if (e.is_regular_file() && e.path().filename().string().starts_with("marloft")) {
            found.push_back(e.path());
        }
    }
    return found;
}

std::string error_of(const HttpReply& reply) {
    return util::Json::parse(reply.body).value("error", "");
}

class Uploads : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!disk().mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    }
};

TEST_F(Uploads, RefusedWithTheRoutesErrorWhenTheyCannotBeKept) {
    const std::string room =
        "não há espaço no disco da pasta temporária \"" + disk().mount_point.string() +
        "\" para receber o arquivo. Libere espaço nesse disco e tente de novo.";
    const std::string long_name =
        "o nome do arquivo é longo demais para a cópia temporária. Renomeie o arquivo com um "
        "nome mais curto e uma extensão comum (como .mp3) e tente de novo.";
    struct Case {
        std::string target;
        std::size_t body_bytes;
        std::string error;
    };
    const std::string too_long_ext(300, 'a');
    const std::vector<Case> cases = {
        {"/api/processar?nome=grande.wav", 3 * 1024 * 1024, "Falha no processamento: " + room},
        {"/api/legenda?nome=grande.wav", 3 * 1024 * 1024, "N" + room.substr(1)},
        {"/api/processar?nome=x." + too_long_ext, 1000, "Falha no processamento: " + long_name},
        {"/api/legenda?nome=x." + too_long_ext, 1000, "O" + long_name.substr(1)},
    };
    const HttpClient client(disk().port);
    for (const auto& c : cases) {
        // The whole body is sent before the reply is read, as a browser does.
        const HttpReply reply = client.post(c.target, std::string(c.body_bytes, 'x'));
        ASSERT_TRUE(reply.answered) << c.target;
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(error_of(reply), c.error) << c.target;
        EXPECT_TRUE(leftovers().empty()) << c.target;
    }
}

TEST_F(Uploads, ADiskThatFillsDuringTheUploadEndsItWithTheMessageAndNoTempCopy) {
    const std::size_t size = 1536 * 1024;
    const HttpClient client(disk().port);
    RawConnection connection(disk().port);
    connection.send("POST /api/processar?nome=fala.wav HTTP/1.0\r\n" + client.standard_headers() +
                    "Content-Length: " + std::to_string(size) + "\r\n\r\n");
    connection.send(std::string(256 * 1024, 'x'));
    for (int i = 0; i < 500 && leftovers().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(leftovers().size(), 1u);

    // Something else fills the disk meanwhile.
    const fs::path filler = disk().mount_point / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    connection.send(std::string(size - 256 * 1024, 'x'));
    const HttpReply reply = connection.read_reply(20s);
    fs::remove(filler);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(error_of(reply),
              "Falha no processamento: não há espaço no disco da pasta "
              "temporária \"" +
                  disk().mount_point.string() +
                  "\" para receber o arquivo. Libere espaço nesse disco e "
                  "tente de novo.");
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace marloft::web_server
