// The service's error log and the route that shows it. See error_log.h.
#include "web_server/error_log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "util/read_file.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "web_server/routes.h"
#include "web_server/service_folders.h"

namespace marloft::web_server {
namespace {

// The error-log route shows this many characters (code points) from the end of the log.
constexpr std::size_t kShownCharacters = 6000;
// Nested failures are followed this deep; a longer chain is cut short.
constexpr int kMaxNesting = 16;

std::string type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // std::throw_with_nested wraps the thrown type; the type the code threw is what helps.
    constexpr std::string_view kWrapper = "std::_Nested_exception<";
    if (name.starts_with(kWrapper) && name.ends_with('>')) {
        name = name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
    }
    return name;
}

void append_causes(std::string& text, const std::exception& e, int depth) {
    if (depth >= kMaxNesting) return;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        text += "  caused by " + type_name(inner) + ": " + inner.what() + "\n";
        append_causes(text, inner, depth + 1);
    } catch (...) {
        text += "  caused by an exception of unknown type\n";
    }
}

void append_to_file(const std::filesystem::path& path, const std::string& bytes) {
    // One write on a descriptor opened for appending: a record from another thread lands
    // before or after this one rather than inside it, as far as the system allows.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool may_create_files_in(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::filesystem::path user_log_folder() {
    if (auto appdata = util::appdata_folder()) return *appdata / "Marloft";
    // The XDG rules say an empty or relative value is to be ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && std::filesystem::path(data).is_absolute())
        return std::filesystem::path(data) / "Marloft";
    return util::home_folder() / ".local" / "share" / "Marloft";
}

std::filesystem::path error_log_path() {
    const std::filesystem::path root = ROOT();
    if (may_create_files_in(root)) return root / ERROR_LOG_NAME;
    return user_log_folder() / ERROR_LOG_NAME;
}

std::string failure_stack(const std::exception& failure) {
    std::string text = type_name(failure) + ": " + failure.what() + "\n";
    append_causes(text, failure, 0);
    return text;
}

void _log_erro_srv(std::string_view tag, const std::exception& failure) noexcept {
    try {
        std::string record =
            "\n[" + std::string(tag) + "] " + failure.what() + "\n" + failure_stack(failure) + "\n";
        record = util::to_valid_utf8(record);
#ifdef _WIN32
        std::string crlf;
        for (const char c : record) c == '\n' ? crlf.append("\r\n") : crlf.append(1, c);
        record = std::move(crlf);
#endif
        const std::filesystem::path path = error_log_path();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        append_to_file(path, record);
    } catch (...) {
        // Logging never changes a reply.
    }
}

std::string error_log_tail(std::string_view log_bytes, std::size_t limit) {
    const std::string text = util::to_valid_utf8(log_bytes);
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            lines.push_back(text[i]);
            continue;
        }
        lines.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return util::last_code_points(lines, limit);
}

Response _error_log(Request&) {
    const auto path = error_log_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return _json({{"erros", "(sem erros)"}});
    // A log that exists but cannot be read ends the request without a reply.
    return _json({{"erros", error_log_tail(util::read_file(path), kShownCharacters)}});
}

}  // namespace marloft::web_server
