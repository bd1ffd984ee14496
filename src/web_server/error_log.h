// The service's error log: "erros_servidor.log" in ROOT, appended one record per failure. The
// page shows it to the user, so a record says when it happened and holds no internal names, and
// the file is kept under a fixed size by dropping its oldest records. An installed program's
// folder belongs to the system, not to the user who runs it, so when ROOT cannot be written the
// log lives in the user's own data folder instead; the route that shows it reads the same place.
// Records of this process are written one at a time under a mutex. Any thread.
#pragma once

#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace marloft::web_server {

inline constexpr std::string_view ERROR_LOG_NAME = "erros_servidor.log";

// The per-user folder that takes the log when ROOT cannot be written: util::user_data_folder()
// ("Marloft" under APPDATA when that is set, the same per-user folder as the key file's, else
// under XDG_DATA_HOME or ~/.local/share), where the saved projects live too. Not created here.
std::filesystem::path user_log_folder();

// ROOT / ERROR_LOG_NAME while this process may create files in ROOT, else
// user_log_folder() / ERROR_LOG_NAME. Asked anew at each call, so the writer and the route
// agree without remembering anything.
std::filesystem::path error_log_path();

// _log_erro_srv: appends "\n[TAG] message\n" + the failure's stack text + "\n", the message cut
// to a few thousand characters; when the file would pass its size limit, the oldest records are
// dropped first. Never throws: a log that cannot be written is ignored, so logging never
// changes a reply.
void _log_erro_srv(std::string_view tag, const std::exception& failure) noexcept;

// The stack text of a record: "Quando: DD/MM/AAAA HH:MM:SS" in local time, then one line
// "Causa: <message>" per exception nested in the failure, outermost first. Ends with a line
// feed.
std::string failure_stack(const std::exception& failure, std::time_t when);

// The log's bytes with its oldest records dropped until at most `limit` bytes remain (a record
// starts at a line "[TAG] ..." that follows an empty line). Text before the first record
// boundary that still fits is kept whole or dropped whole.
std::string drop_oldest_records(std::string_view log_bytes, std::size_t limit);

// What GET /api/erros_srv shows of a log's bytes: invalid UTF-8 replaced by U+FFFD, CR LF and
// lone CR read as LF, then the last `limit` code points.
std::string error_log_tail(std::string_view log_bytes, std::size_t limit);

}  // namespace marloft::web_server
