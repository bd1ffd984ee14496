// The transcription client. See transcription.h.
#include "audio/transcription.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

#include "audio/error.h"
#include "util/job.h"
#include "util/json_text.h"
#include "util/json_values.h"
#include "util/secret_text.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace marloft::audio {
namespace {

// ---- what the service expects ---------------------------------------------------------------
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr const char* kBoundaryPrefix = "----marloft";
constexpr const char* kResponseFormat = "verbose_json";

// The error message quotes this many code points of an error reply. A code point takes at most
// four bytes and an ill-formed byte becomes at most one U+FFFD, so a few more bytes than four
// per code point (plus room for a whole key, which is masked before cutting) are all that is
// ever read of an error reply: a huge one is not held whole.
constexpr std::size_t kExcerptCodePoints = 200;
constexpr std::size_t kExcerptBytes = 4 * kExcerptCodePoints + 4;

// Below this many bytes per second for a whole time-out, a wait counts as stalled.
constexpr long kStallBytesPerSecond = 1;

// ---- small helpers ----------------------------------------------------------------------------

// libcurl's global state is set up once, before the first transfer of the process.
void ensure_curl_ready() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw AudioError(std::string("Falha no Groq: não foi possível iniciar o cliente HTTP (") +
                         curl_easy_strerror(result) + ").");
}

// A header value may not hold what would end the header (or, for a NUL, cut it short).
bool fits_in_header(const std::string& value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

void append_part_head(std::string& body, const std::string& boundary, std::string_view name) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
}

void append_text_field(std::string& body, const std::string& boundary, std::string_view name,
                       std::string_view value) {
    append_part_head(body, boundary, name);
    body.append(value).append("\r\n");
}

// Appends the file's bytes straight into the body, so the body is the only copy in memory.
// The room for the file and the closing delimiter is reserved once: growing the string while
// reading would briefly hold two copies of it.
void append_file(std::string& body, const std::filesystem::path& path, std::size_t tail_size) {
    const auto fail = [](int error) {
        const std::error_code ec(error, std::generic_category());
        throw AudioError("Não foi possível ler o arquivo de áudio (" + ec.message() + ").");
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(errno ? errno : ENOENT);
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(path, size_ec);
    const std::size_t expected = size_ec ? 0 : static_cast<std::size_t>(size);
    body.reserve(body.size() + expected + tail_size);

    const std::size_t start = body.size();
    body.resize(start + expected);
    in.read(body.data() + start, static_cast<std::streamsize>(expected));
    body.resize(start + static_cast<std::size_t>(in.gcount()));
    // A file that is still growing (or whose size could not be known) is read to its end.
    char chunk[1 << 16];
    while (in && !in.eof()) {
        in.read(chunk, sizeof chunk);
        body.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) fail(errno ? errno : EIO);
}

// ---- the exchange -----------------------------------------------------------------------------

struct Exchange {
    CURL* curl = nullptr;
    std::string reply;
    // Set when the collection of an error reply stopped on purpose at kExcerptBytes.
    bool excerpt_full = false;
    std::size_t error_reply_cap = kExcerptBytes;
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::size_t on_reply_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) {
        x->reply.append(data, n);
        return n;
    }
    // An error reply is only quoted; stop reading it once the excerpt is certain.
    const std::size_t room = x->error_reply_cap - x->reply.size();
    if (n < room) {
        x->reply.append(data, n);
        return n;
    }
    x->reply.append(data, room);
    x->excerpt_full = true;
    return 0;  // ends the transfer (CURLE_WRITE_ERROR), which is expected here
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
    void add_header(const std::string& line) {
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (!next) throw std::bad_alloc();
        headers = next;
    }
};

std::string failure_reason(CURLcode rc, const char* errbuf, std::chrono::seconds timeout) {
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        return "tempo esgotado esperando a resposta (" + std::to_string(timeout.count()) +
               " s sem dados).";
    }
    std::string text = (errbuf && *errbuf) ? errbuf : curl_easy_strerror(rc);
    return text;
}

}  // namespace

namespace detail {

GroqEndpoint default_endpoint() {
    GroqEndpoint endpoint;
    if (const char* url = std::getenv("MARLOFT_GROQ_URL"); url && *url) endpoint.base_url = url;
    return endpoint;
}

Clips transcrever_groq(const GroqEndpoint& endpoint, const std::filesystem::path& path,
                       const std::string& api_key, const std::optional<std::string>& language,
                       const std::string& model) {
    if (api_key.empty()) throw AudioError(GROQ_MSG_NO_KEY, ErrorKind::key);
    // A line break in the key would end the Authorization header and start another one.
    if (!fits_in_header(api_key)) {
        throw AudioError(
            "Chave do Groq inválida: contém quebra de linha. Informe sua chave no app.",
            ErrorKind::key);
    }

    const std::string boundary = kBoundaryPrefix + util::uuid4_hex();
    std::string body;
    append_text_field(body, boundary, "model", model);
    append_text_field(body, boundary, "response_format", kResponseFormat);
    if (language && !language->empty()) append_text_field(body, boundary, "language", *language);
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n");
    body.append("Content-Type: audio/wav\r\n\r\n");
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    append_file(body, path, closing.size());
    body.append(closing);

    ensure_curl_ready();
    CurlHandle h;
    if (!h.curl) throw AudioError("Falha no Groq: não foi possível iniciar o cliente HTTP.");

    std::string base = endpoint.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + GROQ_TRANSCRIPTION_PATH;

    h.add_header("Authorization: Bearer " + api_key);
    h.add_header(std::string("User-Agent: ") + kUserAgent);
    h.add_header("Content-Type: multipart/form-data; boundary=" + boundary);
    // libcurl would otherwise add its own "Accept: */*" and, for a large body,
    // "Expect: 100-continue"; an empty value removes them.
    h.add_header("Accept:");
    h.add_header("Expect:");

    Exchange x;
    x.curl = h.curl;
    // Room for a whole key, so that an echoed key is masked before the excerpt is cut.
    x.error_reply_cap = kExcerptBytes + api_key.size();
    char errbuf[CURL_ERROR_SIZE] = {0};
    const long timeout = static_cast<long>(endpoint.timeout.count());

    curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    // HTTP/1.1 keeps the request as written here: one body sized by Content-Length.
    curl_easy_setopt(h.curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, &on_reply_bytes);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, errbuf);
    // Request threads must not be interrupted by signals from a resolver time-out.
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    // Per-wait limits rather than a deadline: a long upload or a slow transcription is fine
    // as long as something moves.
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_TIME, timeout);

    // The request works for the calling thread's job: a Cancel aborts the transfer. libcurl
    // calls this about once a second while it waits, and often while it moves bytes.
    util::Job* job = util::current_job();
    if (job) {
        using XferInfo = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
        const XferInfo check = [](void* data, curl_off_t, curl_off_t, curl_off_t,
                                  curl_off_t) -> int {
            return static_cast<util::Job*>(data)->cancelled() ? 1 : 0;
        };
        curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, check);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, job);
        curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(h.curl);
    if (rc == CURLE_ABORTED_BY_CALLBACK && job && job->cancelled()) throw util::Cancelled();

    long status = 0;
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t sent = 0;
    curl_easy_getinfo(h.curl, CURLINFO_SIZE_UPLOAD_T, &sent);

    if (status != 0 && !is_success(status)) {
        // A reply cut short by the network cannot be quoted; one cut here on purpose can.
        std::string excerpt;
        if (rc == CURLE_OK || x.excerpt_full) {
            excerpt = util::first_code_points(
                util::without_secret(util::to_valid_utf8(x.reply), api_key), kExcerptCodePoints);
        }
        throw AudioError("Groq recusou (HTTP " + std::to_string(status) + ") — " + excerpt +
                         ". Confira sua chave ou tente de outra rede.");
    }
    if (rc != CURLE_OK) {
        if (sent < static_cast<curl_off_t>(body.size()))
            throw AudioError(GROQ_MSG_NO_CONNECTION, ErrorKind::no_connection);
        throw AudioError(
            "Falha no Groq: " +
            util::without_secret(failure_reason(rc, errbuf, endpoint.timeout), api_key));
    }
    if (status == 0) throw AudioError("Falha no Groq: resposta sem código de status HTTP.");
    return clips_from_reply(x.reply);
}

}  // namespace detail

Clips transcrever_groq(const std::filesystem::path& path, const std::string& api_key,
                       const std::optional<std::string>& language, const std::string& model) {
    return detail::transcrever_groq(detail::default_endpoint(), path, api_key, language, model);
}

}  // namespace marloft::audio
