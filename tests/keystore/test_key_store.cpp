// The key store against the real Secret Service: the stored entry, the legacy key file that is
// only read, and where the per-user folder goes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/error.h"
#include "audio/transcription.h"
#include "credentials/key_store.h"
#include "keystore/key_store_fixture.h"
#include "support/expect_throw.h"
#include "support/fake_groq.h"

namespace marloft {
namespace {

using credentials::_groq_file;
using credentials::_groq_key;
using credentials::_groq_set;
using credentials::KeyStoreError;
using testing::KeyStoreTest;
using testing::ScopedEnv;
using testing::TempDir;

TEST_F(KeyStoreTest, NothingStoredGivesEmptyKey) {
    EXPECT_EQ(_groq_key(), "");
    // Looking for the legacy file makes the per-user folder, but no file in it.
    EXPECT_TRUE(std::filesystem::is_directory(appdata_.path() / "Marloft"));
    EXPECT_FALSE(std::filesystem::exists(legacy_file()));
}

TEST_F(KeyStoreTest, StoredKeyIsTrimmedAndReplaced) {
    _groq_set(" \t gsk_primeira\r\n");
    EXPECT_EQ(_groq_key(), "gsk_primeira");
    _groq_set("\u00a0gsk_segunda-ção\u3000");  // Unicode white space counts too
    EXPECT_EQ(_groq_key(), "gsk_segunda-ção");
}

TEST_F(KeyStoreTest, EmptyValueIsRefusedAndKeepsTheStoredKey) {
    _groq_set("gsk_guardada");
    for (const std::string value : {"", "   ", "\n\t"}) {
        EXPECT_THROW_MSG(_groq_set(value), KeyStoreError, "A chave do Groq está vazia.");
    }
    EXPECT_EQ(_groq_key(), "gsk_guardada");
}

TEST_F(KeyStoreTest, LegacyFileIsReadTrimmedAndNeverWritten) {
    struct Case {
        std::string content;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"gsk_antiga", "gsk_antiga"},
        {"\n  gsk_antiga \r\n", "gsk_antiga"},
        {" \n\t ", ""},  // only white space: no key
        {"", ""},
    };
    for (const auto& c : cases) {
        write_legacy(c.content);
        EXPECT_EQ(_groq_key(), c.key) << c.content;
    }

    write_legacy("  gsk_antiga\n");
    _groq_set("gsk_nova");
    EXPECT_EQ(_groq_key(), "gsk_nova");  // the credential store comes first
    EXPECT_EQ(testing::read_file(legacy_file()), "  gsk_antiga\n");
    // Nothing of the new key lands in the per-user folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(appdata_.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(testing::read_file(entry.path()).find("gsk_nova"), std::string::npos)
                << entry.path();
        }
    }
}

TEST_F(KeyStoreTest, KeyIsNotKeptInTheClearByTheStore) {
#ifdef _WIN32
    GTEST_SKIP() << "reads the Secret Service's keyring files, which Windows does not have";
#endif
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr) << "run under scripts/with-test-env.sh";
    const std::string key = "gsk_procure_em_claro_0123456789";
    _groq_set(key);
    const auto keyrings = std::filesystem::path(data_home) / "keyrings";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keyrings)) {
        ++files;
        EXPECT_EQ(testing::read_file(entry.path()).find(key), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0);
}

TEST_F(KeyStoreTest, UnreadableLegacyFileIsAFailure) {
    write_legacy("gsk_\xff\xfe");
    EXPECT_THROW(_groq_key(), KeyStoreError);
    std::filesystem::remove(legacy_file());
    std::filesystem::create_directory(legacy_file());  // a folder where the file should be
    EXPECT_THROW(_groq_key(), KeyStoreError);
    // With an entry in the credential store the legacy file is not even opened.
    _groq_set("gsk_cofre");
    EXPECT_EQ(_groq_key(), "gsk_cofre");
}

TEST_F(KeyStoreTest, PerUserFolderFollowsAppdataElseHome) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv profile_env("USERPROFILE", home.path().string());  // Windows' home folder
    struct Case {
        std::optional<std::string> appdata;
        std::filesystem::path folder;
    };
    const std::vector<Case> cases = {
        {appdata_.path().string(), appdata_.path() / "Marloft"},
        {(appdata_.path() / "a" / "b").string(), appdata_.path() / "a" / "b" / "Marloft"},
        {std::nullopt, home.path() / "Marloft"},
        {std::string(""), home.path() / "Marloft"},  // empty: not the working directory
    };
    for (const auto& c : cases) {
        ScopedEnv appdata("APPDATA", c.appdata);
        EXPECT_EQ(_groq_file(), c.folder / "groq_key.txt") << c.appdata.value_or("<unset>");
        EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    }

    // A folder that cannot be made: a file stands in its way.
    testing::write_file(home.path() / "bloqueio", "x");
    ScopedEnv appdata("APPDATA", (home.path() / "bloqueio").string());
    EXPECT_THROW(_groq_file(), KeyStoreError);
}

TEST_F(KeyStoreTest, TheStoredKeyIsWhatTheTranscriptionClientGets) {
    testing::FakeGroq fake;
    const audio::detail::GroqEndpoint endpoint{fake.base_url(), std::chrono::seconds(5)};
    TempDir dir;
    testing::write_file(dir / "a.wav", "RIFF");
    const auto transcribe = [&] {
        return audio::detail::transcrever_groq(endpoint, dir / "a.wav", _groq_key(), std::nullopt,
                                               audio::GROQ_DEFAULT_MODEL);
    };

    EXPECT_THROW_MSG(transcribe(), audio::AudioError, audio::GROQ_MSG_NO_KEY);
    EXPECT_EQ(fake.connections(), 0u);

    write_legacy("gsk_do_arquivo\n");
    transcribe();
    _groq_set("gsk_do_cofre");
    transcribe();
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer gsk_do_arquivo");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer gsk_do_cofre");
}

}  // namespace
}  // namespace marloft
