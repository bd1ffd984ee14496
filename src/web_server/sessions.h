// The session store: every processed file's decoded audio, clips and name (and what its cutting
// learnt of the audio: transcribed sentences, silences), under a token of
// 32 lowercase hex digits. LOCK guards SESSIONS and the store's bookkeeping, and is held only to
// insert and to look up; a stored session is never changed, so readers use it without the lock
// from any thread.
//
// The sessions are kept within a memory budget: storing one that would take the store past it
// drops the least recently used others (stored or looked up longest ago) first. A dropped token
// reads as no session at all, and the routes answer it as an expired one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/clip.h"
#include "audio/pause_detector.h"
#include "audio/speech.h"
#include "util/json_text.h"

namespace marloft::audio {
class DecodedAudio;
}

namespace marloft::web_server {

// ---- limits ----
// The share of the machine's physical memory that stored sessions may hold. A session of an
// hour of stereo speech holds some 600 MB of PCM; without a bound a working day of them ends in
// the system killing the program. Half leaves room for the request in progress (its decode and
// its copies) and for the rest of the machine.
inline constexpr double kSessionMemoryShare = 0.5;
// The budget when the system does not say how much memory it has.
inline constexpr std::uint64_t kFallbackSessionBudget = std::uint64_t{2} << 30;
// Dropped tokens remembered, so that the preview can tell an expired session from a token that
// never existed. A token is 32 bytes; a few thousand cost nothing.
inline constexpr std::size_t kRememberedDroppedTokens = 4096;

struct Session {
    std::shared_ptr<const audio::DecodedAudio> audio;  // null for subtitle sessions
    audio::Clips clips;
    std::string nome;
    // The sentences of the audio's transcription, when one was made: a new cut in the
    // transcription mode groups them again without a new request.
    std::optional<audio::Clips> sentences;
    // The silences that a pause detection found in the audio, when one ran.
    std::optional<audio::Silences> silences;
    // The file's duration as the processing probed it, when it did (pause and fixed modes): a
    // new cut in those modes is bounded by the same duration, and so gives the same clips.
    std::optional<double> probed_duration;
    // What the automatic pause detector found, when it made the clips.
    std::optional<audio::PauseFindings> findings;
};

extern std::mutex LOCK;                                                 // guards SESSIONS
extern std::map<std::string, std::shared_ptr<const Session>> SESSIONS;  // token -> session

// Stores the session, then drops the least recently used other sessions while the store holds
// more than the budget. The new session itself is never dropped here.
void store_session(const std::string& token, Session session);

// The session under a token given by the page; null for anything that names none (absent,
// null, not a string, unknown, dropped). A session found counts as used now.
std::shared_ptr<const Session> find_session(const util::Json& token);
std::shared_ptr<const Session> find_session(const std::string& token);

// Whether `token` named a session that the budget dropped (among the last ones dropped).
bool was_dropped(const std::string& token);

// The memory that a session holds in the store's count: its PCM, its clips, sentences and
// silences. Audio shared by
// several sessions is counted once, in the store.
std::uint64_t session_bytes(const Session& session);

// The budget in bytes: kSessionMemoryShare of physical memory, until set_session_budget
// changes it. A decoded file larger than this could never be stored, and is refused before it
// is decoded.
std::uint64_t session_budget();
void set_session_budget(std::uint64_t bytes);

// The bytes that stored sessions hold now, as the budget counts them.
std::uint64_t sessions_held_bytes();

}  // namespace marloft::web_server
