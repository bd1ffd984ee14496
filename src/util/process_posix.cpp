// A child process over vfork and exec, and poll. See process.h.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/memory_file.h"
#include "util/process.h"

extern char** environ;

namespace marloft::util {
namespace {

// Reading and writing pipes in large blocks keeps syscalls few when PCM streams through.
constexpr std::size_t kReadBlock = 1 << 20;

void ignore_sigpipe_once() {
    // A child that exits before reading all its stdin must give EPIPE, not kill the program.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    read_end.fd = fds[0];
    write_end.fd = fds[1];
}

// A pipe as large as the blocks read from it: with the default 64 KiB, a child streaming PCM
// stalls every 64 KiB until this process is scheduled again, and on a busy machine those waits
// add up to more than the decoding itself. Best effort: a smaller pipe still works.
void widen_pipe([[maybe_unused]] int fd) {
#ifdef F_SETPIPE_SZ
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kReadBlock));
#endif
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_status(status);
}

// How often ended() looks whether the child has ended: at once, then at growing steps up to
// the longest. A child usually ends a moment after it closes its pipes.
constexpr std::chrono::microseconds kFirstEndedStep{100};
constexpr std::chrono::microseconds kLongestEndedStep{5000};

// The files that exec tries for argv[0], in order: the path itself when it has a slash, else
// the name in each folder of PATH (an empty entry being the current folder), as execvp does.
std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = path.find(':', start);
        const std::string folder =
            path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        out.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

// What the child does between vfork and exec, all prepared by the parent. The child writes
// nothing of it: the errno of a start that failed goes through the `report` pipe, whose write
// end closes on exec, so the parent reads either that errno or the end of the pipe. A pipe and
// not this shared memory, because vfork is only fork where a sanitizer stands in for it.
struct ChildSetup {
    int in = -1, out = -1, err = -1;  // -1: the null device
    int report = -1;                  // the write end of the failure pipe (close-on-exec)
    bool dies_with_program = true;
    pid_t parent = -1;
    const char* const* paths = nullptr;
    std::size_t path_count = 0;
    char* const* argv = nullptr;
};

// Puts `fd` (or the null device) at `target`, without close-on-exec.
bool place_stream(int fd, int target, int null_flags) {
    if (fd < 0) {
        fd = ::open("/dev/null", null_flags | O_CLOEXEC);
        if (fd < 0) return false;
        if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
        const bool ok = ::dup2(fd, target) == target;
        ::close(fd);
        return ok;
    }
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void child_failed(int report, int err) {
    const int failure = err ? err : EINVAL;
    while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child after vfork: only system calls, and exec or _exit at the end.
[[noreturn]] void start_child(const ChildSetup& setup) {
    int report = setup.report;
    // Killed with the program, even by SIGKILL, which leaves no chance to end it: an export's
    // ffmpeg would otherwise run on and leave its temp file in the user's folder. The signal
    // comes when the thread that started the child ends, which is fine here: that thread waits
    // for the child (launcher.h). If the program died before this line, the child was already
    // handed to another parent, and goes now.
    if (setup.dies_with_program) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report, errno);
        if (::getppid() != setup.parent) ::_exit(127);
    }
    // The default dispositions for what this program handles or ignores (SIGPIPE), then no
    // signal blocked, whatever this thread had.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_DFL) continue;
        if (action.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
        action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!place_stream(setup.in, 0, O_RDONLY) || !place_stream(setup.out, 1, O_WRONLY) ||
        !place_stream(setup.err, 2, O_WRONLY))
        child_failed(report, errno);
    // The child gets its three streams and nothing else, whatever another thread of this
    // program has open at this moment without close-on-exec (a socket accepted an instant ago,
    // a temp file a library opened): a child that outlived the program would otherwise keep the
    // service's port or a client's connection open.
    // The failure pipe goes to 3, above the streams, so that only it stays.
    if (report != 3) {
        if (::dup3(report, 3, O_CLOEXEC) != 3) child_failed(report, errno);
        report = 3;
    }
    ::closefrom(4);
    int result = ENOENT;
    for (std::size_t i = 0; i < setup.path_count; ++i) {
        ::execve(setup.paths[i], setup.argv, environ);
        // As execvp: a file that is not there, or not allowed, passes to the next folder.
        if (errno == EACCES) {
            result = EACCES;
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                   errno != ETIMEDOUT) {
            result = errno;
            break;
        }
    }
    child_failed(report, result);
}

}  // namespace

struct Process::Impl {
    ProcessStreams streams;
    pid_t pid = -1;
    bool reaped = false;
    std::optional<int> ended_with;  // the exit status, once ended() has seen it
    Fd in_w, out_r, err_r;          // this side's ends
    std::string buffer = std::string(kReadBlock, '\0');
    std::string_view pending;  // stdin bytes taken from the source and not yet written
    bool stdin_done = false;
};

Process::Process(const std::vector<std::string>& argv, ProcessStreams streams,
                 unsigned long /*creation_flags: Windows only*/, bool outlives_program)
    : impl_(std::make_unique<Impl>()) {
    ignore_sigpipe_once();
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argv");
    Impl& p = *impl_;
    p.streams = std::move(streams);
    p.stdin_done = !p.streams.stdin_source;

    Fd in_r, out_w, err_w;  // the child's ends, closed here once it has them
    if (p.streams.stdin_source) {
        make_pipe(in_r, p.in_w);
        widen_pipe(p.in_w.fd);
    }
    if (p.streams.on_stdout) {
        make_pipe(p.out_r, out_w);
        widen_pipe(p.out_r.fd);
    }
    if (p.streams.on_stderr) make_pipe(p.err_r, err_w);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Everything the child needs is made here: between vfork and exec only system calls run.
    const std::vector<std::string> candidates = program_candidates(argv[0]);
    std::vector<const char*> paths;
    paths.reserve(candidates.size());
    for (const auto& c : candidates) paths.push_back(c.c_str());
    Fd report_r, report_w;
    make_pipe(report_r, report_w);
    ChildSetup setup;
    setup.report = report_w.fd;
    setup.in = p.streams.stdin_source ? in_r.fd : -1;
    setup.out = p.streams.on_stdout     ? out_w.fd
                : p.streams.stdout_file ? p.streams.stdout_file->descriptor()
                                        : -1;
    setup.err = p.streams.on_stderr ? err_w.fd : -1;
    setup.dies_with_program = !outlives_program;
    setup.parent = ::getpid();
    setup.paths = paths.data();
    setup.path_count = paths.size();
    setup.argv = args.data();

    // No signal handler of this program may run in the child while it shares this memory; the
    // child sets its own mask before exec.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::vfork();
    if (pid == 0) start_child(setup);  // never returns
    const int spawn_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    report_w.reset();
    if (pid < 0)
        throw std::system_error(spawn_errno, std::generic_category(), "cannot start " + argv[0]);
    int failure = 0;
    ssize_t got;
    while ((got = ::read(report_r.fd, &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        wait_for(pid);
        throw std::system_error(failure, std::generic_category(), "cannot start " + argv[0]);
    }
    p.pid = pid;

    if (p.in_w.fd >= 0) set_nonblocking(p.in_w.fd);
    if (p.out_r.fd >= 0) set_nonblocking(p.out_r.fd);
    if (p.err_r.fd >= 0) set_nonblocking(p.err_r.fd);
}

Process::~Process() {
    if (impl_ && impl_->pid > 0 && !impl_->reaped) {
        kill();
        wait();
    }
}

bool Process::pump(std::chrono::milliseconds max_wait) {
    Impl& p = *impl_;
    if (p.in_w.fd >= 0 && p.pending.empty() && !p.stdin_done) {
        p.pending = p.streams.stdin_source();
        if (p.pending.empty()) {
            p.stdin_done = true;
            p.in_w.reset();
        }
    }
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (p.out_r.fd >= 0) out_i = n, fds[n++] = {p.out_r.fd, POLLIN, 0};
    if (p.err_r.fd >= 0) err_i = n, fds[n++] = {p.err_r.fd, POLLIN, 0};
    if (p.in_w.fd >= 0) in_i = n, fds[n++] = {p.in_w.fd, POLLOUT, 0};
    if (n == 0) return false;
    const int timeout = max_wait.count() < 0 ? -1 : static_cast<int>(max_wait.count());
    if (::poll(fds.data(), n, timeout) < 0) {
        if (errno == EINTR) return true;
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    const auto drain = [&](int idx, Fd& fd, const std::function<void(std::string_view)>& sink) {
        if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
        const ssize_t got = ::read(fd.fd, p.buffer.data(), p.buffer.size());
        if (got > 0) {
            sink(std::string_view(p.buffer.data(), static_cast<std::size_t>(got)));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            fd.reset();
        }
    };
    drain(out_i, p.out_r, p.streams.on_stdout);
    drain(err_i, p.err_r, p.streams.on_stderr);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t put = ::write(p.in_w.fd, p.pending.data(), p.pending.size());
        if (put > 0) {
            p.pending.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
            // The child stopped reading (EPIPE): it decides the outcome by its exit status.
            p.in_w.reset();
            p.stdin_done = true;
            p.pending = {};
        }
    }
    return p.out_r.fd >= 0 || p.err_r.fd >= 0 || p.in_w.fd >= 0;
}

bool Process::ended(std::chrono::milliseconds max_wait) {
    Impl& p = *impl_;
    if (p.reaped || p.ended_with) return true;
    const auto until = std::chrono::steady_clock::now() + max_wait;
    std::chrono::microseconds step = kFirstEndedStep;
    while (true) {
        int status = 0;
        const pid_t got = ::waitpid(p.pid, &status, WNOHANG);
        if (got == p.pid) {
            p.ended_with = exit_status(status);
            return true;
        }
        if (got < 0 && errno != EINTR) {
            p.ended_with = -1;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, until - now));
        step = std::min(step * 2, kLongestEndedStep);
    }
}

void Process::kill() {
    if (impl_->pid > 0 && !impl_->reaped && !impl_->ended_with) ::kill(impl_->pid, SIGKILL);
}

int Process::wait() {
    Impl& p = *impl_;
    p.in_w.reset();
    p.out_r.reset();
    p.err_r.reset();
    if (p.reaped) return -1;
    p.reaped = true;
    if (p.ended_with) return *p.ended_with;
    return wait_for(p.pid);
}

}  // namespace marloft::util
