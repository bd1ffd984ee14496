// A clean key store for each test: no credential store entry, and APPDATA pointed at a fresh
// temp folder so that the legacy key file is the test's own. Needs the Secret Service of
// scripts/with-test-env.sh, or on Windows the Credential Manager of a throwaway user (the Wine
// prefix of scripts/test-windows.sh). One test at a time (the entry is one per user).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "credentials/key_store.h"
#include "support/process_env.h"
#include "support/temp_dir.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"

namespace marloft::testing {

class KeyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These tests clear the entry: in a desktop session that would be the user's own key.
        // (On Windows: a Wine prefix or a machine of its own, whose runner sets the variable.)
        ASSERT_EQ(util::environment_variable("MARLOFT_TEST_ENV_INNER"), "1")
            << "run the key store tests under scripts/with-test-env.sh (a throwaway keyring)";
        ASSERT_NO_THROW(credentials::detail::forget_stored_key())
            << "the key store tests need a Secret Service: run them under scripts/with-test-env.sh";
    }
    void TearDown() override {
        if (!HasFatalFailure()) credentials::detail::forget_stored_key();
    }

    std::filesystem::path legacy_file() const {
        return appdata_.path() / "Marloft" / "groq_key.txt";
    }
    void write_legacy(const std::string& content) {
        std::filesystem::create_directories(legacy_file().parent_path());
        write_file(legacy_file(), content);
    }

    TempDir appdata_;
    ScopedEnv appdata_env_{"APPDATA", util::path_utf8(appdata_.path())};
};

}  // namespace marloft::testing
