// A child process over posix_spawn and poll. See process.h.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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
                 unsigned long /*creation_flags: Windows only*/)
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};

    if (p.streams.stdin_source)
        posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (p.streams.on_stdout)
        posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    else if (p.streams.stdout_file)
        posix_spawn_file_actions_adddup2(&actions, p.streams.stdout_file->descriptor(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (p.streams.on_stderr)
        posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child gets its three streams and nothing else, whatever another thread of this
    // program has open at this moment without close-on-exec (a socket accepted an instant ago,
    // a temp file a library opened): a child that outlived the program would otherwise keep the
    // service's port or a client's connection open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The default signal mask and dispositions for the child, whatever this thread changed.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all_default;
    sigemptyset(&none);
    sigemptyset(&all_default);
    sigaddset(&all_default, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all_default);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const bool has_slash = argv[0].find('/') != std::string::npos;
    const int rc = has_slash
                       ? ::posix_spawn(&p.pid, args[0], &actions, &attr, args.data(), environ)
                       : ::posix_spawnp(&p.pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);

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
