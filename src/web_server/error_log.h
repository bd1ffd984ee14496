// The service's error log: "erros_servidor.log" in ROOT, appended one record per failure and
// never trimmed. An installed program's folder belongs to the system, not to the user who runs
// it, so when ROOT cannot be written the log lives in the user's own data folder instead; the
// route that shows it reads the same place. Records are written without a lock, one
// open-write-close each, so records of two threads may interleave. Any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace marloft::web_server {

inline constexpr std::string_view ERROR_LOG_NAME = "erros_servidor.log";

// The per-user folder that takes the log when ROOT cannot be written: "Marloft" under APPDATA
// when that is set (the same per-user folder as the key file's), else under XDG_DATA_HOME when
// that names an absolute folder, else under ~/.local/share. Not created here.
std::filesystem::path user_log_folder();

// ROOT / ERROR_LOG_NAME while this process may create files in ROOT, else
// user_log_folder() / ERROR_LOG_NAME. Asked anew at each call, so the writer and the route
// agree without remembering anything.
std::filesystem::path error_log_path();

// _log_erro_srv: appends "\n[TAG] message\n" + the failure's stack text + "\n". Never throws:
// a log that cannot be written is ignored, so logging never changes a reply.
void _log_erro_srv(std::string_view tag, const std::exception& failure) noexcept;

// The stack text of a record: one line per exception in the nested chain, outermost first, as
// "<demangled type>: <message>", continued lines starting with "  caused by ". Ends with a
// line feed.
std::string failure_stack(const std::exception& failure);

// What GET /api/erros_srv shows of a log's bytes: invalid UTF-8 replaced by U+FFFD, CR LF and
// lone CR read as LF, then the last `limit` code points.
std::string error_log_tail(std::string_view log_bytes, std::size_t limit);

}  // namespace marloft::web_server
