// The session store: every processed file's decoded audio, clips and name, under a token of
// 32 lowercase hex digits. LOCK guards SESSIONS and is held only to insert and to look up;
// a stored session is never changed, so readers use it without the lock from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/clip.h"
#include "util/json_text.h"

namespace marloft::audio {
class DecodedAudio;
}

namespace marloft::web_server {

struct Session {
    std::shared_ptr<const audio::DecodedAudio> audio;  // null for subtitle sessions
    audio::Clips clips;
    std::string nome;
};

extern std::mutex LOCK;                                                 // guards SESSIONS
extern std::map<std::string, std::shared_ptr<const Session>> SESSIONS;  // token -> session

void store_session(const std::string& token, Session session);

// The session under a token given by the page; null for anything that names none (absent,
// null, not a string, unknown).
std::shared_ptr<const Session> find_session(const util::Json& token);
std::shared_ptr<const Session> find_session(const std::string& token);

}  // namespace marloft::web_server
