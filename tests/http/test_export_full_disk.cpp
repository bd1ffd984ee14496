// POST /api/exportar into a folder on a disk that fills up (a small tmpfs mounted for each test,
// so it needs root; skipped otherwise): an MP3 that does not fit by a page or by far, a joined
// MP3, an SRT with no room left after the audio it follows, and one of two clips. Each export
// answers with the disk's message, never "ok", and leaves in the folder only files written
// whole, which the message counts: nothing of the file that failed, and no temp file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "http/route_service.h"
#include "support/temp_dir.h"
#include "util/json_text.h"
#include "util/utf8_path.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr const char* kDiskSize = "300k";

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(util::path_utf8(e.path().filename()));
    return names;
}

std::string no_room(const fs::path& file) {
    return "exportar: não foi possível usar \"" + util::path_utf8(file) +
           "\": não há espaço no disco. Libere espaço e tente de novo.";
}

Json exportar(const Json& body) {
    return json_of(post_json("/api/exportar", util::json_text(body)));
}

Json item(const Json& clip) {
    return {{"start", clip["start"]}, {"end", clip["end"]}};
}

// One clip of the whole of `speech` (9.5 s).
std::string one_clip_session() {
    const Json reply = json_of(upload(read_file(route_service().speech), "Longa.wav",
                                      R"({"mode": "fixed", "target_duration": 20})"));
    EXPECT_EQ(reply["clips"].size(), 1u) << util::json_text(reply);
    return reply.value("token", "");
}

class ExportToAFullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(disk_);
        const std::string options = std::string("size=") + kDiskSize + ",mode=0755";
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            GTEST_SKIP() << "a tmpfs to fill could not be mounted (it needs root): "
                         << std::strerror(errno);
        }
        mounted_ = true;
    }

    void TearDown() override {
        if (mounted_ && ::umount(disk_.c_str()) != 0) ::umount2(disk_.c_str(), MNT_DETACH);
    }

    // The pages of the disk that a file of `bytes` takes.
    std::uintmax_t pages(std::uintmax_t bytes) {
        struct statvfs s {};
        EXPECT_EQ(::statvfs(disk_.c_str(), &s), 0);
        return (bytes + s.f_frsize - 1) / s.f_frsize;
    }

    // Fills the disk with a file of its own until `room` pages are left free.
    void leave_pages(std::uintmax_t room) {
        struct statvfs s {};
        ASSERT_EQ(::statvfs(disk_.c_str(), &s), 0);
        ASSERT_GE(s.f_bavail, room);
        write_file(disk_ / "ocupado", std::string((s.f_bavail - room) * s.f_frsize, 'x'));
    }

    // Empties the disk for the next case.
    void clear() {
        for (const auto& e : fs::directory_iterator(disk_)) fs::remove_all(e.path());
    }

    TempDir dir_;
    fs::path disk_ = dir_ / "disco";
    bool mounted_ = false;
};

TEST_F(ExportToAFullDisk, AnAudioFileThatDoesNotFitIsAnErrorAndLeavesNothing) {
    const ThreeClips pauses = three_clip_cut("Pausas.wav");
    const std::string whole = one_clip_session();
    const Json mp3 = {{"format", "mp3"}, {"bitrate", "320k"}};
    struct Case {
        std::string what;
        Json body;  // without "pasta"
        std::string file;
        bool fill;  // leave a page less than the file needs; otherwise the empty disk
    };
    const Json two = Json::array({item(pauses.clips[0]), item(pauses.clips[1])});
    // Written by ffmpeg itself, each of these came out cut short while ffmpeg reported the
    // failed writes and exited with 0.
    const std::vector<Case> cases = {
        {"an MP3 a page larger than the room left",
         {{"token", pauses.token}, {"config", mp3}, {"items", Json::array({two[0]})}},
         "trecho_001.mp3",
         true},
        {"an MP3 larger than the disk",
         {{"token", whole}, {"config", mp3}},
         "trecho_001.mp3",
         false},
        {"a joined MP3 a page larger than the room left",
         {{"token", pauses.token}, {"config", mp3}, {"items", two}, {"join", true}},
         "trecho_unido.mp3",
         true},
    };
    const TempDir elsewhere;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> before;
        if (c.fill) {
            // The same export on a disk with room tells the file's size.
            Json body = c.body;
            body["pasta"] = elsewhere.path().string();
            ASSERT_EQ(exportar(body).value("ok", false), true);
            leave_pages(pages(fs::file_size(elsewhere / c.file)) - 1);
            before = files_in(disk_);
        }
        Json body = c.body;
        body["pasta"] = disk_.string();
        const Json reply = exportar(body);
        EXPECT_EQ(reply, Json({{"error", no_room(disk_ / c.file)}, {"kind", "failure"}}));
        EXPECT_EQ(files_in(disk_), before);
        clear();
    }
}

TEST_F(ExportToAFullDisk, AFailureAfterWholeFilesKeepsThemAndSaysHowMany) {
    const std::string token = transcribed_session("Entrevista.wav");
    const Json mp3 = {{"format", "mp3"}, {"bitrate", "128k"}};
    Json with_srt = mp3;
    with_srt["srt"] = true;
    struct Case {
        std::string what;
        Json body;  // without "pasta"
        std::vector<std::string> room_for;
        int short_by;  // pages
        std::string counted;
    };
    const std::vector<Case> cases = {
        {"an SRT with no room after its clip",
         {{"token", token},
          {"config", with_srt},
          {"items", Json::array({Json{{"start", 4.0}, {"end", 6.5}}})}},
         {"trecho_001.mp3"},
         0,
         "1 de 1"},
        // Written side by side: whichever ends last finds the disk full.
        {"two clips a page larger than the room left",
         {{"token", token},
          {"config", mp3},
          {"items",
           Json::array({Json{{"start", 0.0}, {"end", 3.0}}, Json{{"start", 4.0}, {"end", 6.5}}})}},
         {"trecho_001.mp3", "trecho_002.mp3"},
         1,
         "1 de 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir elsewhere;
        Json body = c.body;
        body["pasta"] = elsewhere.path().string();
        ASSERT_EQ(exportar(body).value("ok", false), true);
        const std::set<std::string> all = files_in(elsewhere.path());
        std::uintmax_t room = 0;
        for (const auto& name : c.room_for) room += pages(fs::file_size(elsewhere / name));
        leave_pages(room - c.short_by);

        body["pasta"] = disk_.string();
        const Json reply = exportar(body);
        std::set<std::string> kept = files_in(disk_);
        ASSERT_EQ(kept.erase("ocupado"), 1u);
        std::vector<std::string> missing;
        std::set_difference(all.begin(), all.end(), kept.begin(), kept.end(),
                            std::back_inserter(missing));
        ASSERT_EQ(missing.size(), 1u) << "kept: " << kept.size();
        EXPECT_EQ(
            reply,
            Json({{"error", no_room(disk_ / missing[0]) +
                                " Arquivos gravados inteiros antes da falha: " + c.counted + "."},
                  {"kind", "failure"}}));
        for (const auto& name : kept) {
            EXPECT_TRUE(all.contains(name)) << name;
            EXPECT_TRUE(read_file(disk_ / name) == read_file(elsewhere / name))
                << name << " is not whole";
        }
        clear();
    }
}

}  // namespace
}  // namespace marloft::testing
