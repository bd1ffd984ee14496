// A stand-in for the remote transcription service, listening on 127.0.0.1 on a free port: it
// records every request byte for byte and answers as the test scripts it. Each connection is
// served on a thread of its own; the setters and readers may be called from the test's thread
// while requests are being served.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/sockets.h"

namespace marloft::testing {

struct RecordedRequest {
    std::string head;          // request line and headers, through the blank line
    std::string request_line;  // e.g. "POST /openai/v1/audio/transcriptions HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;  // Content-Length bytes (what arrived before the peer left)

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class FakeGroq {
  public:
    enum class Mode {
        Reply,              // read the whole request, send the scripted reply, close
        StallAfterRequest,  // read the whole request, then say nothing until the client leaves
        StallBeforeBody,    // read the request line and headers only, then neither read nor answer
        CloseAfterHeaders,  // read the request line and headers only, then drop the connection
    };

    FakeGroq();
    ~FakeGroq();
    FakeGroq(const FakeGroq&) = delete;
    FakeGroq& operator=(const FakeGroq&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    // Mode::Reply with a complete reply of that status and body (JSON content type).
    void set_reply(int status, std::string body);
    // Mode::Reply with these bytes sent unchanged (status line, headers and body).
    void set_raw_reply(std::string bytes);
    void set_mode(Mode mode);
    // Bodies above `bytes` are refused as the service refuses them: 413 with its JSON error.
    void set_max_body(std::uint64_t bytes);
    // Mode::Reply with 200 and the JSON body that `reply` makes of each request.
    void set_reply_for(std::function<std::string(const RecordedRequest&)> reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t connections() const { return connections_.load(); }
    // Bytes of replies that the kernel accepted before the client went away.
    std::uint64_t reply_bytes_sent() const { return reply_bytes_sent_.load(); }

  private:
    void accept_loop();
    void serve(sockets::Socket fd);
    // Waits until the fake is being destroyed or, when `fd` >= 0, until the peer closes.
    void wait_for_end(sockets::Socket fd);

    sockets::Socket listen_fd_ = sockets::kNone;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::uint64_t> reply_bytes_sent_{0};

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable stop_cv_;
    Mode mode_ = Mode::Reply;
    std::string reply_;
    std::function<std::string(const RecordedRequest&)> reply_for_;
    std::uint64_t max_body_ = UINT64_MAX;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;

    std::thread acceptor_;
};

}  // namespace marloft::testing
