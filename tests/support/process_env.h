// Test helpers that change what a process sees and restore it at scope end: an environment
// variable, the current folder, the recorded program argument, the locale; and small executable
// scripts that stand in for a tool. Not for use from several threads at once.
#pragma once

#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "util/app_paths.h"
#include "util/launcher.h"
#include "util/system_paths.h"

namespace marloft::testing {

// Sets (or, with nullopt, unsets) one environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(util::environment_variable(name_.c_str())) {
        util::set_environment_variable(name_.c_str(), value);
    }
    ~ScopedEnv() { util::set_environment_variable(name_.c_str(), old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The Brazilian locale for the scope, whose printf writes "0,5": Qt sets the process locale
// from the environment, so numbers written for a tool must not depend on it. Compiled into a
// temp folder when the system lacks it; active() is false, and why() says why, when it cannot
// be had. The "C" locale comes back at scope end.
class ScopedBrazilianLocale {
  public:
    ScopedBrazilianLocale() {
        // Windows' C runtimes name it by language and country.
        for (const char* name : {"pt_BR.UTF-8", "Portuguese_Brazil"}) {
            if (std::setlocale(LC_ALL, name)) {
                check();
                return;
            }
        }
        try {
            const auto r = util::run_captured({"localedef", "-i", "pt_BR", "-f", "UTF-8",
                                               (dir_.path() / "pt_BR.UTF-8").string()});
            why_ = r.err;
        } catch (const std::exception& e) {
            why_ = e.what();
        }
        locpath_.emplace("LOCPATH", dir_.path().string());
        if (std::setlocale(LC_ALL, "pt_BR.UTF-8")) {
            check();
            return;
        }
        why_ = "no pt_BR.UTF-8 locale (install 'locales'): " + why_;
    }
    ~ScopedBrazilianLocale() { std::setlocale(LC_ALL, "C"); }
    ScopedBrazilianLocale(const ScopedBrazilianLocale&) = delete;
    ScopedBrazilianLocale& operator=(const ScopedBrazilianLocale&) = delete;

    bool active() const { return active_; }
    const std::string& why() const { return why_; }

  private:
    void check() {
        char printed[16];
        std::snprintf(printed, sizeof printed, "%g", 0.5);
        active_ = std::string(printed) == "0,5";
        if (!active_) why_ = "the pt_BR.UTF-8 locale did not take effect";
    }

    TempDir dir_;
    std::optional<ScopedEnv> locpath_;
    bool active_ = false;
    std::string why_;
};

// Changes the current folder for the scope.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path& folder)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::filesystem::path old_;
};

// Replaces the recorded program argument (argv[0]) for the scope.
class ScopedProgramArgument {
  public:
    explicit ScopedProgramArgument(const std::string& value) : old_(util::program_argument()) {
        util::remember_program_argument(value);
    }
    ~ScopedProgramArgument() { util::remember_program_argument(old_); }
    ScopedProgramArgument(const ScopedProgramArgument&) = delete;
    ScopedProgramArgument& operator=(const ScopedProgramArgument&) = delete;

  private:
    std::string old_;
};

// Writes a /bin/sh script at `path` (creating its folder) and makes it executable.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// A shell word that the script sees as exactly `text`.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace marloft::testing
