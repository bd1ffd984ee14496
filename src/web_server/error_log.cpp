// The service's error log and the route that shows it. See error_log.h.
#include "web_server/error_log.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "util/app_paths.h"
#include "util/read_file.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "web_server/routes.h"
#include "web_server/service_folders.h"

namespace marloft::web_server {
namespace {

// The error-log route shows this many characters (code points) from the end of the log.
constexpr std::size_t kShownCharacters = 6000;
// The log file is kept under this size: dropping the oldest records when a new one would pass
// it, down to kKeptAfterTrim so that the file is not rewritten at every record. Far more than
// the route shows; a working day of failures fits.
constexpr std::size_t kMaxLogBytes = 256 * 1024;
constexpr std::size_t kKeptAfterTrim = 192 * 1024;
// A record's message is cut to this many characters: a long settings value quoted in a message
// must not fill the log by itself.
constexpr std::size_t kMaxMessageCharacters = 2000;
// Nested failures are followed this deep; a longer chain is cut short.
constexpr int kMaxNesting = 16;

std::mutex& log_mutex() {
    static auto* mutex = new std::mutex;  // never destroyed: request threads log until the end
    return *mutex;
}

std::string short_message(std::string_view text) {
    const std::string valid = util::to_valid_utf8(text);
    const std::string head = util::first_code_points(valid, kMaxMessageCharacters);
    return head.size() < valid.size() ? head + "…" : head;
}

void append_causes(std::string& text, const std::exception& e, int depth) {
    if (depth >= kMaxNesting) return;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        text += "Causa: " + short_message(inner.what()) + "\n";
        append_causes(text, inner, depth + 1);
    } catch (...) {
        text += "Causa: falha sem descrição\n";
    }
}

std::string local_time_text(std::time_t when) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    char text[80];  // room for any int the fields could hold, so nothing is ever cut
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Appends `record`, first dropping the oldest records when the file would pass its limit.
// Caller holds log_mutex().
void append_to_file(const std::filesystem::path& path, const std::string& record) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size + record.size() > kMaxLogBytes) {
        const std::string kept = drop_oldest_records(
            util::read_file(path), kKeptAfterTrim - std::min(record.size(), kKeptAfterTrim));
        // Written beside the log and renamed over it, so that a failure halfway leaves the old
        // log whole.
        // Joined as a path: through a narrow string, a name beyond ASCII would change on Windows.
        std::filesystem::path partial = path;
        partial += ".novo";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << kept << record;
            out.close();
            if (!out) {
                std::filesystem::remove(partial, ec);
                return;
            }
        }
        std::filesystem::rename(partial, path, ec);
        if (ec) std::filesystem::remove(partial, ec);
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << record;
}

bool may_create_files_in(const std::filesystem::path& folder) {
#ifdef _WIN32
    // Windows decides by the folder's access list, which no permission bit shows: a file is
    // made and removed again.
    const std::filesystem::path probe = folder / ("marloft-probe-" + util::uuid4_hex() + ".tmp");
    {
        std::ofstream out(probe, std::ios::binary);
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return true;
#else
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

std::filesystem::path user_log_folder() {
    return util::user_data_folder();
}

std::filesystem::path error_log_path() {
    const std::filesystem::path root = ROOT();
    if (may_create_files_in(root)) return root / ERROR_LOG_NAME;
    return user_log_folder() / ERROR_LOG_NAME;
}

std::string failure_stack(const std::exception& failure, std::time_t when) {
    std::string text = "Quando: " + local_time_text(when) + "\n";
    append_causes(text, failure, 0);
    return text;
}

std::string drop_oldest_records(std::string_view log_bytes, std::size_t limit) {
    if (log_bytes.size() <= limit) return std::string(log_bytes);
    // The first record boundary ("\n\n[" or "\r\n\r\n[", the record's leading empty line) at or
    // after the point where the rest fits.
    std::size_t from = log_bytes.size() - limit;
    for (;;) {
        const std::size_t at = log_bytes.find("\n[", from);
        if (at == std::string_view::npos) return {};
        const bool after_empty_line =
            at > 0 && (log_bytes[at - 1] == '\n' ||
                       (log_bytes[at - 1] == '\r' && at > 1 && log_bytes[at - 2] == '\n'));
        if (after_empty_line) {
            // Keep the record's own leading empty line.
            const std::size_t start = log_bytes[at - 1] == '\r' ? at - 1 : at;
            return std::string(log_bytes.substr(start));
        }
        from = at + 1;
    }
}

void _log_erro_srv(std::string_view tag, const std::exception& failure) noexcept {
    try {
        std::string record = "\n[" + std::string(tag) + "] " + short_message(failure.what()) +
                             "\n" + failure_stack(failure, std::time(nullptr)) + "\n";
#ifdef _WIN32
        std::string crlf;
        for (const char c : record) c == '\n' ? crlf.append("\r\n") : crlf.append(1, c);
        record = std::move(crlf);
#endif
        const std::filesystem::path path = error_log_path();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::lock_guard lock(log_mutex());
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
