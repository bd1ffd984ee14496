// A child process over CreateProcessW and overlapped named pipes. See process.h. Not built on
// Linux.
//
// Anonymous pipes on Windows cannot be waited on, so each stream that has a callback is a named
// pipe of its own: this side opened for overlapped I/O, the child's side an ordinary handle.
// pump() keeps one read (or write) outstanding on each and waits on their events at once, so
// that stdout and stderr are drained together, as poll() does on Linux.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "util/ascii.h"
#include "util/launcher.h"
#include "util/process.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"
#include "util/wide_text.h"

namespace marloft::util {
namespace {

// Reading and writing pipes in large blocks keeps system calls few when PCM streams through;
// the pipes get buffers of the same size.
constexpr DWORD kBlock = 1 << 20;

// Windows reports the end of a child it killed with this status; kill() uses it.
constexpr UINT kKilledStatus = 1;

std::atomic<unsigned> pipe_serial{0};

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void reset(HANDLE value = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(h);
        h = value;
    }
};

[[noreturn]] void fail_with_last_error(const std::string& what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The job that every child joins: the program holds its only handle, and never closes it, so
// that when the program ends, even killed from the Task Manager, the system closes it and
// kills every child still in it. An export's ffmpeg would otherwise run on and leave its temp
// file in the user's folder. Null when the system refuses to make one.
HANDLE children_job() {
    static const HANDLE job = [] {
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (!made) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                       sizeof(limits))) {
            ::CloseHandle(made);
            return HANDLE{nullptr};
        }
        return made;
    }();
    return job;
}

// One end of a pipe on this side, with the overlapped operation that may be outstanding on it.
struct PipeEnd {
    Handle handle;
    Handle event;
    OVERLAPPED overlapped{};
    bool busy = false;  // an operation is outstanding

    bool open() const { return handle.valid(); }

    // Cancels what is outstanding and waits until the system no longer touches its buffer,
    // then closes the pipe.
    void close() {
        if (busy) {
            DWORD ignored = 0;
            ::CancelIoEx(handle.h, &overlapped);
            ::GetOverlappedResult(handle.h, &overlapped, &ignored, TRUE);
            busy = false;
        }
        handle.reset();
    }
};

// A pipe whose end on this side is `mine` (overlapped) and whose other end is returned for the
// child: inheritable, so that it can be named in the child's handle list.
Handle make_pipe(PipeEnd& mine, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring name =
            L"\\\\.\\pipe\\marloft-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(pipe_serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
        const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
        // One instance, made by this call: nothing else can have the name or connect after us.
        HANDLE server = ::CreateNamedPipeW(
            name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBlock,
            kBlock, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY)
                continue;  // the name is taken
            fail_with_last_error("pipe");
        }
        mine.handle.reset(server);
        HANDLE client = ::CreateFileW(
            name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
            &inherit, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) fail_with_last_error("pipe");
        mine.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!mine.event.valid()) fail_with_last_error("pipe");
        return Handle(client);
    }
    throw std::system_error(EEXIST, std::generic_category(), "pipe");
}

Handle open_null_device(bool for_reading) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE h =
        ::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_with_last_error("NUL");
    return Handle(h);
}

// A failure to start as the same error code that Linux gives for it, so that the user reads the
// same message on both systems; other failures keep the system's code and text.
[[noreturn]] void fail_to_start(const std::string& program, DWORD error) {
    const std::string what = "cannot start " + program;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            throw std::system_error(ENOENT, std::generic_category(), what);
        case ERROR_ACCESS_DENIED:
            throw std::system_error(EACCES, std::generic_category(), what);
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            throw std::system_error(ENOEXEC, std::generic_category(), what);
        default:
            throw std::system_error(static_cast<int>(error), std::system_category(), what);
    }
}

// The program file argv[0] names. A bare name is looked for along PATH only (with PATHEXT),
// never in the current folder or the program's own, which CreateProcessW would search first.
std::wstring program_file(const std::string& program) {
    if (program.find_first_of("/\\:") != std::string::npos) return to_wide(program);
    const auto found = find_on_path(program);
    if (!found) fail_to_start(program, ERROR_FILE_NOT_FOUND);
    return to_wide(*found);
}

std::wstring command_line_argument(std::wstring_view argument) {
    // The C runtime's parser (and CommandLineToArgvW) read backslashes literally unless they
    // come before a double quote: there 2n backslashes give n, and 2n + 1 give n and a literal
    // quote. An argument with no space, tab or quote needs none of this.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Before the closing quote, every backslash is doubled so that none escapes it.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
    // The program's own name is read up to the next space, or between quotes, without escapes:
    // a Windows file name never holds a quote.
    std::wstring line = to_wide(argv.front());
    if (line.empty() || line.find_first_of(L" \t") != std::wstring::npos)
        line = L"\"" + line + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line.push_back(L' ');
        line += command_line_argument(to_wide(argv[i]));
    }
    return line;
}

}  // namespace

struct Process::Impl {
    ProcessStreams streams;
    Handle process;
    bool reaped = false;
    PipeEnd in_w, out_r, err_r;  // this side's ends
    std::string out_buffer = std::string(kBlock, '\0');
    std::string err_buffer = std::string(kBlock, '\0');
    std::string_view pending;  // stdin bytes taken from the source and not yet written
    DWORD writing = 0;         // bytes of `pending` in the outstanding write
    bool stdin_done = false;
};

Process::Process(const std::vector<std::string>& argv, ProcessStreams streams,
                 unsigned long creation_flags, bool outlives_program)
    : impl_(std::make_unique<Impl>()) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argv");
    const std::string& program = argv.front();
    if (program.find('"') != std::string::npos || program.find('\0') != std::string::npos)
        fail_to_start(program, ERROR_INVALID_NAME);
    for (const auto& a : argv)
        if (a.find('\0') != std::string::npos)
            throw std::system_error(EINVAL, std::generic_category(), "cannot start " + program);
    const std::wstring file = program_file(program);
    // A batch file runs under cmd.exe, which reads its arguments by rules of its own that no
    // quoting can make safe for outside text: only real programs are started.
    const std::string lower = ascii_lower(program);
    if (lower.ends_with(".bat") || lower.ends_with(".cmd") ||
        ascii_lower(from_wide(file)).ends_with(".bat") ||
        ascii_lower(from_wide(file)).ends_with(".cmd"))
        fail_to_start(program, ERROR_BAD_EXE_FORMAT);

    // Windows offers no memory files (memory_file.h): output goes through a pipe.
    if (streams.stdout_file)
        throw std::system_error(ENOSYS, std::generic_category(), "cannot start " + program);
    Impl& p = *impl_;
    p.streams = std::move(streams);
    p.stdin_done = !p.streams.stdin_source;

    Handle child_in = p.streams.stdin_source ? make_pipe(p.in_w, true) : open_null_device(true);
    Handle child_out = p.streams.on_stdout ? make_pipe(p.out_r, false) : open_null_device(false);
    Handle child_err = p.streams.on_stderr ? make_pipe(p.err_r, false) : open_null_device(false);

    // The child inherits its three streams and nothing else, whatever else of this program is
    // inheritable at this moment (a socket another thread just accepted, a pipe of a sibling
    // child that is being started on another thread).
    std::array<HANDLE, 3> inherited = {child_in.h, child_out.h, child_err.h};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attribute_storage(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        fail_with_last_error("cannot start " + program);
    struct AttributesGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttributesGuard() { ::DeleteProcThreadAttributeList(a); }
    } attributes_guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), sizeof(HANDLE) * inherited.size(), nullptr,
                                     nullptr))
        fail_with_last_error("cannot start " + program);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in.h;
    startup.StartupInfo.hStdOutput = child_out.h;
    startup.StartupInfo.hStdError = child_err.h;
    startup.lpAttributeList = attributes;

    std::wstring line = command_line(argv);
    PROCESS_INFORMATION info{};
    HANDLE job = outlives_program ? nullptr : children_job();
    const bool caller_suspends = (creation_flags & CREATE_SUSPENDED) != 0;
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    const DWORD flags = static_cast<DWORD>(no_window_flags(creation_flags)) |
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                        (job ? CREATE_SUSPENDED : 0);
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          nullptr, &startup.StartupInfo, &info))
        fail_to_start(program, ::GetLastError());
    if (job) {
        // A system that refuses the assignment leaves the child running as before, rather
        // than refusing the work.
        ::AssignProcessToJobObject(job, info.hProcess);
        if (!caller_suspends) ::ResumeThread(info.hThread);
    }
    ::CloseHandle(info.hThread);
    p.process.reset(info.hProcess);
    // The child's ends close here as the Handles go: only the child holds them now, so that its
    // exit ends the pipes.
}

Process::~Process() {
    if (impl_ && impl_->process.valid() && !impl_->reaped) {
        kill();
        wait();
    }
}

bool Process::pump(std::chrono::milliseconds max_wait) {
    Impl& p = *impl_;
    // Start what is not outstanding yet: a read on each open output, a write of the next chunk.
    const auto start_read = [](PipeEnd& end, std::string& buffer) {
        if (!end.open() || end.busy) return;
        ::ResetEvent(end.event.h);
        end.overlapped = OVERLAPPED{};
        end.overlapped.hEvent = end.event.h;
        if (::ReadFile(end.handle.h, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                       &end.overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            end.busy = true;
        } else {
            end.close();  // ERROR_BROKEN_PIPE: the child closed its end
        }
    };
    start_read(p.out_r, p.out_buffer);
    start_read(p.err_r, p.err_buffer);
    if (p.in_w.open() && !p.in_w.busy) {
        if (p.pending.empty() && !p.stdin_done) {
            p.pending = p.streams.stdin_source();
            if (p.pending.empty()) {
                p.stdin_done = true;
                p.in_w.close();
            }
        }
        if (!p.pending.empty()) {
            ::ResetEvent(p.in_w.event.h);
            p.in_w.overlapped = OVERLAPPED{};
            p.in_w.overlapped.hEvent = p.in_w.event.h;
            p.writing = static_cast<DWORD>(std::min<std::size_t>(p.pending.size(), kBlock));
            if (::WriteFile(p.in_w.handle.h, p.pending.data(), p.writing, nullptr,
                            &p.in_w.overlapped) ||
                ::GetLastError() == ERROR_IO_PENDING) {
                p.in_w.busy = true;
            } else {
                // The child stopped reading: it decides the outcome by its exit status.
                p.in_w.close();
                p.stdin_done = true;
                p.pending = {};
            }
        }
    }

    std::array<HANDLE, 3> events{};
    DWORD n = 0;
    for (PipeEnd* end : {&p.out_r, &p.err_r, &p.in_w})
        if (end->busy) events[n++] = end->event.h;
    if (n == 0) return false;
    const DWORD timeout = max_wait.count() < 0 ? INFINITE : static_cast<DWORD>(max_wait.count());
    const DWORD woke = ::WaitForMultipleObjects(n, events.data(), FALSE, timeout);
    if (woke == WAIT_FAILED) fail_with_last_error("WaitForMultipleObjects");
    if (woke == WAIT_TIMEOUT) return true;

    // Finish every operation that is done, not only the one that woke the wait.
    const auto finished = [](PipeEnd& end, DWORD& moved) -> std::optional<bool> {
        if (!end.busy) return std::nullopt;
        if (::GetOverlappedResult(end.handle.h, &end.overlapped, &moved, FALSE)) {
            end.busy = false;
            return true;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return std::nullopt;
        end.busy = false;
        return false;
    };
    const auto deliver = [&](PipeEnd& end, const std::string& buffer,
                             const std::function<void(std::string_view)>& sink) {
        DWORD moved = 0;
        const auto done = finished(end, moved);
        if (!done) return;
        if (!*done) {
            end.close();  // ERROR_BROKEN_PIPE: the child closed its end
            return;
        }
        if (moved > 0) sink(std::string_view(buffer.data(), moved));
    };
    deliver(p.out_r, p.out_buffer, p.streams.on_stdout);
    deliver(p.err_r, p.err_buffer, p.streams.on_stderr);
    DWORD written = 0;
    if (const auto done = finished(p.in_w, written)) {
        if (*done) {
            p.pending.remove_prefix(written);
        } else {
            p.in_w.close();
            p.stdin_done = true;
            p.pending = {};
        }
    }
    return p.out_r.open() || p.err_r.open() || p.in_w.open();
}

void Process::kill() {
    if (impl_->process.valid() && !impl_->reaped)
        ::TerminateProcess(impl_->process.h, kKilledStatus);
}

bool Process::ended(std::chrono::milliseconds max_wait) {
    Impl& p = *impl_;
    if (p.reaped) return true;
    return ::WaitForSingleObject(p.process.h, static_cast<DWORD>(max_wait.count())) != WAIT_TIMEOUT;
}

int Process::wait() {
    Impl& p = *impl_;
    p.in_w.close();
    p.out_r.close();
    p.err_r.close();
    if (p.reaped) return -1;
    p.reaped = true;
    if (::WaitForSingleObject(p.process.h, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    if (!::GetExitCodeProcess(p.process.h, &status)) return -1;
    return static_cast<int>(status);
}

}  // namespace marloft::util
