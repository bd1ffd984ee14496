// POST /api/projeto into a projects folder on a disk that fills up (a small tmpfs mounted over
// the folder for the test, so it needs root; skipped otherwise): the save answers with the
// disk's message, never "ok", and the project saved before stays whole, with no temp file left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "http/route_service.h"
#include "support/projects.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/utf8_path.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

class ProjectOnAFullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder_);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
            GTEST_SKIP() << "a tmpfs to fill could not be mounted (it needs root): "
                         << std::strerror(errno);
        }
        mounted_ = true;
    }

    void TearDown() override {
        if (mounted_ && ::umount(folder_.c_str()) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Fills the disk with a file of its own until fewer bytes than `room` are left free.
    void leave_less_than(std::uintmax_t room) {
        struct statvfs s {};
        ASSERT_EQ(::statvfs(folder_.c_str(), &s), 0);
        const std::uintmax_t free_bytes = s.f_bavail * s.f_frsize;
        ASSERT_GT(free_bytes, room);
        write_file(folder_ / "ocupado", std::string(free_bytes - room + s.f_frsize, 'x'));
    }

    fs::path folder_ = route_service().appdata / "Marloft" / "projetos";
    bool mounted_ = false;
};

TEST_F(ProjectOnAFullDisk, ASaveThatDoesNotFitIsAnErrorAndTheOldProjectStays) {
    const std::string old_text = large_project_text(fingerprint(4), 1714585200000.0, 200, 100);
    const std::string new_text = large_project_text(fingerprint(4), 1714585300000.0, 1000, 100);
    ASSERT_EQ(json_of(post_json("/api/projeto", old_text)).value("ok", false), true);
    leave_less_than(new_text.size());

    const fs::path file = folder_ / (fingerprint(4) + ".json");
    EXPECT_EQ(
        json_of(post_json("/api/projeto", new_text)),
        Json({{"error", "Projeto não salvo: não foi possível usar \"" + util::path_utf8(file) +
                            "\": não há espaço no disco. Libere espaço e tente de novo."},
              {"kind", "failure"}}));
    EXPECT_EQ(read_file(file), old_text);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_))
        names.insert(util::path_utf8(e.path().filename()));
    EXPECT_EQ(names, std::set<std::string>({"ocupado", fingerprint(4) + ".json"}));
    EXPECT_EQ(json_of(client().get("/api/projeto?id=" + fingerprint(4)))["projeto"],
              Json::parse(old_text));
}

}  // namespace
}  // namespace marloft::testing
