// What sending a file for transcription costs, against the least any client could do, measured
// in the same run against the same loopback sink (which reads and drops the request, then
// answers with one segment):
//   baseline  read the file into one string and write a request with it to a socket;
//   measured  audio::detail::transcrever_groq (multipart body, libcurl, reply parsing).
// Figures: wall time and growth of the peak resident size, as ratios measured / baseline.
// Usage: bench_transcription [file_mib=256] [rounds=3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/transcription.h"
#include "bench_support.h"
#include "util/uuid.h"

namespace {

using namespace marloft::bench;

using namespace marloft;

// The body holds exactly one segment because main ends the program unless the parsed reply gives
// one clip.
const std::string kReplyBody = R"({"segments": [{"start": 0, "end": 1, "text": "x"}]})";
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kReplyBody.size()) + "\r\nConnection: close\r\n\r\n" +
                           kReplyBody;

// Reads each request's head and Content-Length bytes without keeping them, then answers.
int start_sink() {
    const bench::Listener bound = bench::listen_on_loopback(16, "sink");
    const int listener = bound.fd;
    // The detached thread serves connections one after another until the process ends. It shares
    // the process with the code being measured, so its fixed 64 KiB buffer and short heads keep
    // its own memory from growing with the file.
    std::thread([listener] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            std::size_t body_seen = 0;
            // The head may arrive over several reads, and the last of them may already carry the
            // start of the body.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                head.append(buffer.data(), static_cast<std::size_t>(n));
            }
            const std::size_t end = head.find("\r\n\r\n");
            std::size_t length = 0;
            // The 16 skips "Content-Length: " itself. Without that header the length stays 0 and
            // the reply goes out right after the head.
            if (const auto at = head.find("Content-Length: "); at != std::string::npos)
                length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
            // Body bytes that came with the head must count, or the loop below would wait for
            // bytes already read: 1000 bytes with the blank line at 196 give 1000 - 196 - 4 = 800.
            if (end != std::string::npos) body_seen = head.size() - end - 4;
            while (body_seen < length) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                body_seen += static_cast<std::size_t>(n);
            }
            ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            // Waits for the client to close. Closing a socket with unread input can make TCP reset
            // the connection, and the client could lose the reply.
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(fd);
        }
    }).detach();
    return bound.port;
}

// Holds the whole file in one string, so its peak grows by about the file's size. A failed connect
// or send ends the program, since a partial run would give a meaningless figure.
void baseline(const std::filesystem::path& file, int port) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::filesystem::file_size(file), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string head =
        "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bytes.size()) +
        "\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("baseline connect");
        std::exit(1);
    }
    // Head and body go out separately, because joining them would need a second copy of the file.
    // The cast gives both pointers the same type for the list.
    for (const std::string* part : {&head, static_cast<const std::string*>(&bytes)}) {
        std::size_t sent = 0;
        // send may accept only part of the data, so the loop resumes from the first unsent byte.
        while (sent < part->size()) {
            const ssize_t n = ::send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
            if (n <= 0) std::exit(1);
            sent += static_cast<std::size_t>(n);
        }
    }
    char reply[512];
    // The sink answers only after reading the full body, so reading to the end of the stream puts
    // the whole transfer inside the timing.
    while (::recv(fd, reply, sizeof reply, 0) > 0) {
    }
    ::close(fd);
}

struct Figure {
    double seconds;
    long peak_growth_kib;
};

// The peak is reset first so that an earlier run's does not count. Growth is the later peak minus
// the resident size at the start: 20000 KiB before and a peak of 282144 give 262144 KiB, or 256
// MiB.
template <class F>
Figure measure(F&& run) {
    reset_peak();
    const long before = rss_kib("VmRSS");
    const auto start = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, rss_kib("VmHWM") - before};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int port = start_sink();

    const auto file =
        std::filesystem::temp_directory_path() / ("marloft_bench_" + util::uuid4_hex() + ".bin");
    {
        // The fixed seed gives the same bytes on every run. The enclosing block closes the stream,
        // so the file is fully written before the first measurement.
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < mib; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * sizeof block[0]));
        }
    }
    const audio::detail::GroqEndpoint endpoint{"http://127.0.0.1:" + std::to_string(port),
                                               std::chrono::seconds(30)};

    std::vector<Figure> base, measured;
    // The two sides alternate, so a drift in the machine's load affects both.
    for (int r = 0; r < rounds; ++r) {
        base.push_back(measure([&] { baseline(file, port); }));
        measured.push_back(measure([&] {
            const auto clips = audio::detail::transcrever_groq(endpoint, file, "bench-key",
                                                               std::nullopt, "whisper");
            if (clips.size() != 1) std::exit(1);
        }));
    }
    std::filesystem::remove(file);

    // Sorts its own copy. The input must not be empty; an even count gives the upper middle value,
    // so four values yield the third smallest.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> bt, mt, bm, mm;
    for (const auto& f : base) bt.push_back(f.seconds), bm.push_back(f.peak_growth_kib);
    for (const auto& f : measured) mt.push_back(f.seconds), mm.push_back(f.peak_growth_kib);

    std::printf("file: %zu MiB, %d rounds (medians)\n", mib, rounds);
    std::printf("baseline  (one copy, raw socket): %.3f s, peak growth %.0f MiB\n", median(bt),
                median(bm) / 1024.0);
    std::printf("transcrever_groq (libcurl)      : %.3f s, peak growth %.0f MiB\n", median(mt),
                median(mm) / 1024.0);
    // Each ratio divides two medians rather than taking the median of per-round ratios: 0.25 s
    // against 0.20 s prints 1.25.
    std::printf("ratio measured/baseline: time %.2f, peak memory growth %.2f\n",
                median(mt) / median(bt), median(mm) / median(bm));
    return 0;
}
