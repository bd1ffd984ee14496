// Child-process launcher over posix_spawn and poll. See launcher.h.
#include "util/launcher.h"

#ifdef _WIN32
#error "The Windows launcher (CreateProcessW with no_window_flags) is not part of this build yet"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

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
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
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

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int run(const ChildProcess& child) {
    ignore_sigpipe_once();
    if (child.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argv");

    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (child.stdin_source) {
        make_pipe(in_r, in_w);
        widen_pipe(in_w.fd);
    }
    if (child.on_stdout) {
        make_pipe(out_r, out_w);
        widen_pipe(out_r.fd);
    }
    if (child.on_stderr) make_pipe(err_r, err_w);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};

    if (child.stdin_source)
        posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (child.on_stdout)
        posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (child.on_stderr)
        posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.reserve(child.argv.size() + 1);
    for (const auto& a : child.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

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

    pid_t pid = -1;
    const bool has_slash = child.argv[0].find('/') != std::string::npos;
    const int rc = has_slash ? ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ)
                             : ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + child.argv[0]);

    // The parent keeps only its own ends.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    if (in_w.fd >= 0) set_nonblocking(in_w.fd);
    if (out_r.fd >= 0) set_nonblocking(out_r.fd);
    if (err_r.fd >= 0) set_nonblocking(err_r.fd);

    std::exception_ptr failure;
    std::string buffer(kReadBlock, '\0');
    std::string_view pending;
    bool stdin_done = !child.stdin_source;

    try {
        while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
            if (in_w.fd >= 0 && pending.empty() && !stdin_done) {
                pending = child.stdin_source();
                if (pending.empty()) {
                    stdin_done = true;
                    in_w.reset();
                }
            }
            std::array<pollfd, 3> fds{};
            nfds_t n = 0;
            int out_i = -1, err_i = -1, in_i = -1;
            if (out_r.fd >= 0) out_i = n, fds[n++] = {out_r.fd, POLLIN, 0};
            if (err_r.fd >= 0) err_i = n, fds[n++] = {err_r.fd, POLLIN, 0};
            if (in_w.fd >= 0) in_i = n, fds[n++] = {in_w.fd, POLLOUT, 0};
            if (n == 0) break;
            if (::poll(fds.data(), n, -1) < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            const auto drain = [&](int idx, Fd& fd, const std::function<void(std::string_view)>& sink) {
                if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
                const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
                if (got > 0) {
                    sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    fd.reset();
                }
            };
            drain(out_i, out_r, child.on_stdout);
            drain(err_i, err_r, child.on_stderr);
            if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t put = ::write(in_w.fd, pending.data(), pending.size());
                if (put > 0) {
                    pending.remove_prefix(static_cast<std::size_t>(put));
                } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                    // The child stopped reading (EPIPE): it decides the outcome by its exit status.
                    in_w.reset();
                    stdin_done = true;
                    pending = {};
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
        ::kill(pid, SIGKILL);
    }
    in_w.reset();
    out_r.reset();
    err_r.reset();
    const int code = wait_for(pid);
    if (failure) std::rethrow_exception(failure);
    return code;
}

CapturedRun run_captured(const std::vector<std::string>& argv, bool discard_stderr) {
    CapturedRun result;
    ChildProcess child;
    child.argv = argv;
    child.on_stdout = [&](std::string_view chunk) { result.out.append(chunk); };
    if (!discard_stderr) child.on_stderr = [&](std::string_view chunk) { result.err.append(chunk); };
    result.exit_code = run(child);
    return result;
}

}  // namespace marloft::util
