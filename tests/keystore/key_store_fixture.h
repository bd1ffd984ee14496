// A clean key store for each test: no credential store entry, and APPDATA pointed at a fresh
// temp folder so that the legacy key file is the test's own. Needs the Secret Service of
// scripts/with-test-env.sh. One test at a time (the entry is one per user).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "credentials/key_store.h"
#include "support/temp_dir.h"

namespace marloft::testing {

// Sets an environment variable for one scope and puts the old value back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class KeyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These tests clear the entry: in a desktop session that would be the user's own key.
        const char* inner = std::getenv("MARLOFT_TEST_ENV_INNER");
        ASSERT_TRUE(inner && std::string(inner) == "1")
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
    ScopedEnv appdata_env_{"APPDATA", appdata_.path().string()};
};

}  // namespace marloft::testing
