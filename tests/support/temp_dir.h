// A folder under the system temp folder that is removed with everything in it when the test
// ends. One per test; not shared between threads.
#pragma once

#include <filesystem>
#include <string>

namespace marloft::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// The line break of this system's text files (SRT, the error log): CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr const char* kNativeLineBreak = "\r\n";
#else
inline constexpr const char* kNativeLineBreak = "\n";
#endif
// `lf_text` with each LF written as this system's line break.
std::string native_line_breaks(const std::string& lf_text);

}  // namespace marloft::testing
