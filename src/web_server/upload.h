// Upload reception shared by the processing and subtitle routes: the query's "nome" and "cfg",
// the body streamed to a temp copy, and a fresh token. Runs on the request's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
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

// An upload the service cannot keep: no room on the temp folder's disk (before or during the
// upload), a name too long for the temp copy, a temp folder that cannot be written. The message
// is Portuguese and says what to do; the route answers it with its own prefix. The whole body
// has been read (and dropped) by then, so that the client gets the reply.
class UploadRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// _receber_arquivo: either the upload, or (when the body is empty) the reply the route sends.
// Throws UploadRefused as above. Throws anything else, which ends the request without a reply,
// when "cfg" is not JSON or when the client goes away before the whole body arrived. No temp
// copy is left behind in any of these cases. When the calling thread works for a job, the share
// of the body received is its stage's progress, and a cancelled job throws util::Cancelled (also
// without a temp copy left behind).
struct Reception {
    std::optional<Upload> upload;
    std::optional<Response> reply;
};
Reception _receber_arquivo(Request& request);

}  // namespace marloft::web_server
