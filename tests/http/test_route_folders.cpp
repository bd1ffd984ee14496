// POST /api/pasta and POST /api/abrir over real HTTP, with and without the callbacks that a
// window lends the service. The callbacks are process-wide: these tests install them in turn.
#include <gtest/gtest.h>

#include <mutex>

#include "http/route_service.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "web_server/server.h"

namespace marloft::testing {
namespace {

namespace fs = std::filesystem;

struct Opened {
    std::mutex mutex;  // guards folders
    std::vector<fs::path> folders;
};

TEST(Folders, ChooserAnswersNullWithoutAWindow) {
    route_service();
    web_server::set_shell_callbacks({});
    EXPECT_EQ(client().post("/api/pasta").body, R"({"pasta": null})");
}

TEST(Folders, ChooserGivesTheDialogsAnswer) {
    route_service();
    struct Case {
        std::optional<std::string> chosen;
        bool throws;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"", false, R"({"pasta": ""})"},
        {"/home/ana/Áudios", false, R"({"pasta": "/home/ana/Áudios"})"},
        {std::nullopt, false, R"({"pasta": null})"},
        {"x", true, R"({"pasta": null})"},
    };
    for (const auto& c : cases) {
        web_server::ShellCallbacks callbacks;
        callbacks.choose_folder = [&c]() -> std::optional<std::string> {
            if (c.throws) throw std::runtime_error("sem diálogo");
            return c.chosen;
        };
        web_server::set_shell_callbacks(std::move(callbacks));
        // The body, whatever it holds, is not read.
        EXPECT_EQ(client().post("/api/pasta", "{\"x\": 1}").body, c.reply);
    }
    web_server::set_shell_callbacks({});
}

TEST(Folders, OpenHandsOnlyExistingFoldersToTheShell) {
    route_service();
    const TempDir dir;
    fs::create_directory(dir / "pasta");
    write_file(dir / "arquivo.txt", "x");
    bool links = true;
    try {
        fs::create_directory_symlink(dir / "pasta", dir / "atalho");
    } catch (const fs::filesystem_error& e) {
        // Wine has no CreateSymbolicLinkW; Linux and Windows both make the link.
        if (e.code() != std::errc::function_not_supported) throw;
        links = false;
    }
    auto opened = std::make_shared<Opened>();
    bool shell_ok = true;
    web_server::ShellCallbacks callbacks;
    callbacks.open_folder = [opened, &shell_ok](const fs::path& folder) {
        std::lock_guard lock(opened->mutex);
        opened->folders.push_back(folder);
        return shell_ok;
    };
    web_server::set_shell_callbacks(std::move(callbacks));

    struct Case {
        std::string body;
        std::string reply;
        std::optional<fs::path> opened;
    };
    const std::string ok = R"({"ok": true})", fail = R"({"ok": false})";
    const std::vector<Case> cases = {
        {util::json_text({{"pasta", (dir / "pasta").string()}}), ok, dir / "pasta"},
        {util::json_text({{"pasta", (dir / "atalho").string()}}), ok, dir / "atalho"},
        {R"({"pasta": ""})", ok, std::nullopt},
        {R"({})", ok, std::nullopt},
        {R"({"outra": 1})", ok, std::nullopt},
        {util::json_text({{"pasta", (dir / "arquivo.txt").string()}}), ok, std::nullopt},
        {util::json_text({{"pasta", (dir / "falta").string()}}), ok, std::nullopt},
        {"", fail, std::nullopt},
        {"não é json", fail, std::nullopt},
        {"[\"/tmp\"]", fail, std::nullopt},
        {"null", fail, std::nullopt},
        {"{\"pasta\": \"\xff\"}", fail, std::nullopt},
    };
    for (const auto& c : cases) {
        if (!links && c.body.find("atalho") != std::string::npos) continue;
        {
            std::lock_guard lock(opened->mutex);
            opened->folders.clear();
        }
        EXPECT_EQ(client().post("/api/abrir", c.body).body, c.reply) << c.body;
        std::lock_guard lock(opened->mutex);
        if (c.opened) {
            ASSERT_EQ(opened->folders.size(), 1u) << c.body;
            EXPECT_EQ(opened->folders[0], *c.opened);
        } else {
            EXPECT_TRUE(opened->folders.empty()) << c.body;
        }
    }
    // A relative folder counts from the current folder, and reaches the shell as absolute.
    {
        std::lock_guard lock(opened->mutex);
        opened->folders.clear();
    }
    {
        // From the folder's parent: on Windows no relative path leads to another drive.
        const ScopedCwd here(dir.path());
        EXPECT_EQ(client().post("/api/abrir", util::json_text({{"pasta", "pasta"}})).body, ok);
    }
    {
        std::lock_guard lock(opened->mutex);
        ASSERT_EQ(opened->folders.size(), 1u);
        EXPECT_TRUE(opened->folders[0].is_absolute());
        EXPECT_TRUE(fs::equivalent(opened->folders[0], dir / "pasta"));
    }
    // The shell refusing the folder is the one failure past the body.
    shell_ok = false;
    EXPECT_EQ(client().post("/api/abrir", util::json_text({{"pasta", dir.path().string()}})).body,
              fail);
    web_server::set_shell_callbacks({});
}

}  // namespace
}  // namespace marloft::testing
