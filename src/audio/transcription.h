// The transcription client: sends one audio file to Groq's speech-to-text service and turns the
// timed segments of its reply into clips. Shares no state between calls; any thread may call it,
// several at once. A call blocks its thread until the reply is read or the exchange fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/clip.h"

namespace marloft::audio {

// The service's built-in host; the environment variable MARLOFT_GROQ_URL (a base URL such as
// "http://127.0.0.1:9000") replaces it when set and not empty.
inline constexpr const char* GROQ_API_HOST = "https://api.groq.com";
inline constexpr const char* GROQ_TRANSCRIPTION_PATH = "/openai/v1/audio/transcriptions";
inline constexpr const char* GROQ_DEFAULT_MODEL = "whisper-large-v3-turbo";
// Every network wait (connecting, sending, waiting for the reply, each read of it) gives up
// after this long without progress. It is not a deadline for the whole exchange.
inline constexpr std::chrono::seconds GROQ_TIMEOUT{180};
// The largest request body the service takes (its free tier's cap). The environment variable
// MARLOFT_GROQ_MAX_BYTES (a whole number of bytes) replaces it when set to a valid number.
inline constexpr std::uint64_t GROQ_DEFAULT_MAX_BODY = 25'000'000;

// Fixed messages of the failures the user sees.
inline constexpr const char* GROQ_MSG_NO_KEY =
    "Chave do Groq não configurada. Informe sua chave no app.";
inline constexpr const char* GROQ_MSG_NO_CONNECTION =
    "Sem conexão com o Groq. Verifique sua internet.";
inline constexpr const char* GROQ_MSG_NO_TIMESTAMPS =
    "O Groq não retornou timestamps. Tente outro idioma ou o modelo de novo.";

// Sends `path` (any format, unconverted, as "audio.wav") with `api_key`, the optional
// `language` (none or empty: not sent) and `model`; returns one clip per segment with text, in
// the reply's order. Throws AudioError with the user's message on every failure of the
// exchange or of the reply; a file that cannot be read gives its own error, and an empty key
// fails before the file or the network is touched.
Clips transcrever_groq(const std::filesystem::path& path, const std::string& api_key,
                       const std::optional<std::string>& language = std::nullopt,
                       const std::string& model = GROQ_DEFAULT_MODEL);

namespace detail {

// Where and how patiently transcrever_groq talks to the service. Tests point it at a local
// fake and shorten the wait.
struct GroqEndpoint {
    std::string base_url = GROQ_API_HOST;  // scheme and host (and port), no path
    std::chrono::seconds timeout = GROQ_TIMEOUT;
    std::uint64_t max_body_bytes = GROQ_DEFAULT_MAX_BODY;
};

// The endpoint transcrever_groq uses: the built-in host or MARLOFT_GROQ_URL, and the cap of
// MARLOFT_GROQ_MAX_BYTES.
GroqEndpoint default_endpoint();

// The clips of a reply body: one per segment with text, in order. Throws AudioError with the
// user's message for a body that is not UTF-8, not JSON, or not shaped as the service's reply.
Clips clips_from_reply(const std::string& body);

// How the file is named in the request; the service reads the format from the name.
struct UploadedAs {
    std::string file_name = "audio.wav";
    std::string content_type = "audio/wav";
};

// The multipart body around the file is at most this large.
inline constexpr std::uint64_t kRequestOverheadBytes = 4096;

Clips transcrever_groq(const GroqEndpoint& endpoint, const std::filesystem::path& path,
                       const std::string& api_key, const std::optional<std::string>& language,
                       const std::string& model, const UploadedAs& as = {});

}  // namespace detail

}  // namespace marloft::audio
