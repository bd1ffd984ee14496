// The few socket calls the test helpers make (a raw HTTP client, the fake transcription
// service), the same on POSIX and on Winsock. Any thread.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>
#include <system_error>

namespace marloft::testing::sockets {

#ifdef _WIN32
using Socket = SOCKET;
// Compare a socket with this, not with zero: SOCKET is unsigned on Winsock, so a test for a
// negative value would never hold there.
inline const Socket kNone = INVALID_SOCKET;
constexpr int kShutWrite = SD_SEND;
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
// Winsock keeps its errors apart from errno, so callers read them through here, before another
// socket call replaces them.
inline int last_error() {
    return ::WSAGetLastError();
}
inline void close(Socket s) {
    ::closesocket(s);
}
inline int poll(pollfd* fds, std::size_t n, int timeout_ms) {
    return ::WSAPoll(fds, static_cast<ULONG>(n), timeout_ms);
}
inline bool interrupted() {
    return false;
}
// A socket no child process inherits.
inline Socket tcp_socket() {
    // Winsock must be started before its first call. The once-flag does this a single time even
    // when several threads open their first socket together.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    const Socket s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s;
}
inline Socket accept(Socket listener) {
    const Socket s = ::accept(listener, nullptr, nullptr);
    // The accepting call takes no flag against inheritance, so it is cleared on the new handle. A
    // child that held a copy would keep the connection open after this process closed it.
    if (s != INVALID_SOCKET)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
#else
using Socket = int;
inline const Socket kNone = -1;
constexpr int kShutWrite = SHUT_WR;
// Sending to a closed peer then returns an error instead of raising SIGPIPE, which would end the
// test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
inline int last_error() {
    return errno;
}
inline void close(Socket s) {
    ::close(s);
}
inline int poll(pollfd* fds, std::size_t n, int timeout_ms) {
    return ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
}
inline bool interrupted() {
    // Meaningful only straight after a call that failed, while errno still belongs to it.
    return errno == EINTR;
}
inline Socket tcp_socket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline Socket accept(Socket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// Zero means the peer closed, a negative value an error. `size` must fit in an int, the length
// type Winsock takes.
inline long receive(Socket s, char* data, std::size_t size, int flags = 0) {
    return static_cast<long>(::recv(s, data, static_cast<int>(size), flags));
}
inline long send(Socket s, const char* data, std::size_t size) {
    return static_cast<long>(::send(s, data, static_cast<int>(size), kNoSignal));
}

}  // namespace marloft::testing::sockets
