// What the benchmarks share: wall-clock timing and medians, the process's resident-size counters,
// and a listening socket on 127.0.0.1 for the bare baselines. Single-threaded use.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace marloft::bench {

using Clock = std::chrono::steady_clock;

// The middle of the rounds' figures (the upper middle of an even count); 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmHWM" the peak resident size, "VmRSS" the current).
inline long rss_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

inline long peak_rss_kib() {
    return rss_kib("VmHWM");
}

// Brings the peak resident size back down to the current one (Linux 4.0 and later).
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A socket listening on 127.0.0.1 at a free port; exits the benchmark when that fails.
struct Listener {
    int fd;
    int port;
};
inline Listener listen_on_loopback(int backlog, const char* who) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror(who);
        std::exit(1);
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace marloft::bench
