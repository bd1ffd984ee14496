// Upload reception shared by the processing and subtitle routes: the query's "nome" and "cfg",
// the body streamed to a temp copy, and a fresh token. Runs on the request's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_text.h"
#include "web_server/http.h"

namespace marloft::web_server {

// Name parts of an uploaded file's name, from its last component (after the last '/' or '\').
// The extension starts at the last '.', provided that dot is neither the first nor the last
// character of the component; the stem is the component without it.
std::string name_extension(std::string_view name);
std::string name_stem(std::string_view name);

// The temp copy; deleted when it goes out of scope (a failure to delete is ignored).
class TempCopy {
  public:
    explicit TempCopy(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempCopy();
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct Upload {
    std::string nome;
    util::Json cfg;
    std::unique_ptr<TempCopy> copy;
    std::string token;
};

// _receber_arquivo: either the upload, or (when the body is empty) the reply the route sends.
// Throws, which ends the request without a reply, when "cfg" is not JSON, when the temp copy
// cannot be written, or when the client goes away before the whole body arrived; no temp copy
// is left behind in any of these cases.
struct Reception {
    std::optional<Upload> upload;
    std::optional<Response> reply;
};
Reception _receber_arquivo(Request& request);

}  // namespace marloft::web_server
